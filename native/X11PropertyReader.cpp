/*
 * Wraps XGetWindowProperty: read() copies the reply into an owned Property and frees Xlib's
 * buffer. The typed readers check format and type before turning format-32 data into unsigned
 * longs. title prefers UTF-8 _NET_WM_NAME and falls back to WM_NAME, and className keeps the class
 * half of WM_CLASS.
 */
#include "native/X11PropertyReader.h"

#include "native/X11Atoms.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstring>

namespace
{

// Longest property read, in 32-bit units.
constexpr long kMaxPropertyLength = 1L << 20;

// Bytes of the data Xlib hands back for count items: format 32 items arrive as longs.
std::size_t dataSize(int format, unsigned long count)
{
    // Sizes follow Xlib's storage rather than the wire; e.g. 3 format-32 items where long has 8
    // bytes take 24 bytes, not 12. An unknown format copies nothing.
    switch (format) {
    case 8:
        return count;
    case 16:
        return count * sizeof(short);
    case 32:
        return count * sizeof(long);
    default:
        return 0;
    }
}

} // namespace

X11PropertyReader::X11PropertyReader(_XDisplay* display, const X11Atoms& atoms)
    : m_display(display)
    , m_atoms(atoms)
{
}

std::optional<X11PropertyReader::Property> X11PropertyReader::read(unsigned long window,
                                                                   unsigned long property, unsigned long type,
                                                                   long maxLength) const
{
    Atom actualType = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long remaining = 0;
    unsigned char* data = nullptr;
    // maxLength counts 32-bit units; longer values come back cut at that length.
    const int status = XGetWindowProperty(m_display, window, property, 0, maxLength, False, type, &actualType,
                                          &format, &count, &remaining, &data);
    std::optional<Property> result;
    // A missing property comes back with actualType None and gives nullopt. A property of another
    // type than the one asked for still gives a Property carrying its real type and no items, and
    // callers reject it by type.
    if (status == Success && actualType != None) {
        result = Property{actualType, format, count, {}};
        if (data) {
            result->bytes.assign(data, data + dataSize(format, count));
        }
    }
    if (data) {
        XFree(data);
    }
    return result;
}

std::vector<unsigned long> X11PropertyReader::longs(const Property& property) const
{
    // Sized by count: format-32 data was stored as longs, so the byte copy fills exactly count
    // entries.
    std::vector<unsigned long> result(property.count);
    if (!result.empty()) {
        std::memcpy(result.data(), property.bytes.data(), property.bytes.size());
    }
    return result;
}

std::vector<unsigned long> X11PropertyReader::list(unsigned long window, unsigned long property,
                                                   unsigned long type) const
{
    const std::optional<Property> value = read(window, property, type, kMaxPropertyLength);
    // AnyPropertyType accepts whatever type the server reports; otherwise the actual type must
    // match.
    if (!value || value->format != 32 || (type != AnyPropertyType && value->type != type)) {
        return {};
    }
    return longs(*value);
}

std::vector<unsigned long> X11PropertyReader::windowList(unsigned long window, unsigned long property) const
{
    return list(window, property, XA_WINDOW);
}

std::vector<unsigned long> X11PropertyReader::atomList(unsigned long window, unsigned long property) const
{
    return list(window, property, XA_ATOM);
}

std::vector<unsigned long> X11PropertyReader::cardinalList(unsigned long window, unsigned long property) const
{
    return list(window, property, XA_CARDINAL);
}

std::optional<long> X11PropertyReader::cardinal(unsigned long window, unsigned long property) const
{
    // Length 1 reads only the first 32-bit item.
    const std::optional<Property> value = read(window, property, AnyPropertyType, 1);
    if (!value || value->format != 32 || value->count < 1) {
        return std::nullopt;
    }
    return static_cast<long>(longs(*value).front());
}

QString X11PropertyReader::title(unsigned long window) const
{
    const std::optional<Property> name =
        read(window, m_atoms.netWmName, m_atoms.utf8String, kMaxPropertyLength);
    // The format and type check rejects a _NET_WM_NAME of another type, which read() returns
    // without data.
    if (name && name->format == 8 && name->type == m_atoms.utf8String) {
        return QString::fromUtf8(reinterpret_cast<const char*>(name->bytes.data()),
                                 static_cast<int>(name->bytes.size()));
    }
    QString result;
    XTextProperty property{};
    if (XGetWMName(m_display, window, &property) && property.value) {
        const char* bytes = reinterpret_cast<const char*>(property.value);
        const int size = static_cast<int>(property.nitems);
        // Any encoding other than UTF8_STRING is decoded as Latin-1.
        result = property.encoding == m_atoms.utf8String ? QString::fromUtf8(bytes, size)
                                                         : QString::fromLatin1(bytes, size);
        XFree(property.value);
    }
    return result;
}

QString X11PropertyReader::className(unsigned long window) const
{
    QString result;
    XClassHint hint{};
    // XGetClassHint allocates both strings, so each is freed even though only res_class is kept.
    if (XGetClassHint(m_display, window, &hint)) {
        if (hint.res_class) {
            result = QString::fromLatin1(hint.res_class);
            XFree(hint.res_class);
        }
        if (hint.res_name) {
            XFree(hint.res_name);
        }
    }
    return result;
}
