/*
 * A private GstBaseSrc subclass, registered once, whose instances read a descriptor in byte
 * format. GstBaseSrc drives it through three hooks. isSeekable always says yes. getSize reports
 * the file's size. fill is asked for a length at an offset and reads it with pread, so no shared
 * file position is moved between reads.
 */
#include "mediaprocess/DescriptorSource.h"

#include <gst/base/gstbasesrc.h>
#include <gst/gst.h>

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

// The GObject type: GstBaseSrc in random-access mode over a descriptor.
struct Source {
    // The base instance must come first: every GstBaseSrc or GTypeInstance pointer is
    // reinterpreted as Source.
    GstBaseSrc parent;
    int fd;
};

struct SourceClass {
    GstBaseSrcClass parentClass;
};

Source* sourceOf(GstBaseSrc* base)
{
    return reinterpret_cast<Source*>(base);
}

gboolean isSeekable(GstBaseSrc*)
{
    return TRUE;
}

gboolean getSize(GstBaseSrc* base, guint64* size)
{
    struct stat status {
    };
    // A size only for regular files; FALSE for a pipe or a failed fstat leaves the size unknown to
    // the base class.
    if (fstat(sourceOf(base)->fd, &status) != 0 || !S_ISREG(status.st_mode))
        return FALSE;
    *size = guint64(status.st_size);
    return TRUE;
}

GstFlowReturn fill(GstBaseSrc* base, guint64 offset, guint length, GstBuffer* buffer)
{
    GstMapInfo map;
    if (!gst_buffer_map(buffer, &map, GST_MAP_WRITE))
        return GST_FLOW_ERROR;
    gsize done = 0;
    // Retries reads cut by a signal, stops at end of file or on another error, and keeps a short
    // read. For example, 4096 bytes asked with 1000 left gives a 1000-byte buffer with offsets
    // offset to offset+1000.
    while (done < length) {
        const ssize_t got = pread(sourceOf(base)->fd, map.data + done, length - done, off_t(offset + done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        done += gsize(got);
    }
    gst_buffer_unmap(buffer, &map);
    // Nothing read at all, so the offset is at or past the end.
    if (done == 0)
        return GST_FLOW_EOS;
    gst_buffer_resize(buffer, 0, gssize(done));
    GST_BUFFER_OFFSET(buffer) = offset;
    GST_BUFFER_OFFSET_END(buffer) = offset + done;
    return GST_FLOW_OK;
}

void classInit(gpointer klass, gpointer)
{
    auto* element = GST_ELEMENT_CLASS(klass);
    static GstStaticPadTemplate source =
        GST_STATIC_PAD_TEMPLATE("src", GST_PAD_SRC, GST_PAD_ALWAYS, GST_STATIC_CAPS_ANY);
    gst_element_class_add_static_pad_template(element, &source);
    gst_element_class_set_static_metadata(element, "Descriptor source", "Source/File",
                                          "Reads a file through a descriptor it was given", "LocalService");
    auto* base = GST_BASE_SRC_CLASS(klass);
    base->is_seekable = isSeekable;
    base->get_size = getSize;
    base->fill = fill;
}

void instanceInit(GTypeInstance* instance, gpointer)
{
    // No descriptor until create sets one.
    reinterpret_cast<Source*>(instance)->fd = -1;
    gst_base_src_set_format(GST_BASE_SRC(instance), GST_FORMAT_BYTES);
}

GType sourceType()
{
    // The static registers the type on the first call only; later calls return the same GType.
    static const GType type =
        g_type_register_static_simple(GST_TYPE_BASE_SRC, "LocalServiceDescriptorSource", sizeof(SourceClass),
                                      classInit, sizeof(Source), instanceInit, GTypeFlags(0));
    return type;
}

} // namespace

namespace MediaProcess
{

GstElement* DescriptorSource::create(int fd)
{
    auto* element = static_cast<GstElement*>(g_object_new(sourceType(), nullptr));
    // The descriptor is stored right after construction, before the element can be started and its
    // hooks read it.
    reinterpret_cast<Source*>(element)->fd = fd;
    return element;
}

} // namespace MediaProcess
