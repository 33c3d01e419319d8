#pragma once

#include <gst/gst.h>

#include <utility>

namespace MediaProcess
{

// How each kind of GStreamer object gives back its reference.
inline void gstRelease(GstElement* element)
{
    gst_object_unref(element);
}
inline void gstRelease(GstPad* pad)
{
    gst_object_unref(pad);
}
inline void gstRelease(GstBus* bus)
{
    gst_object_unref(bus);
}
inline void gstRelease(GstPluginFeature* feature)
{
    gst_object_unref(feature);
}
inline void gstRelease(GstCaps* caps)
{
    gst_caps_unref(caps);
}
inline void gstRelease(GstSample* sample)
{
    gst_sample_unref(sample);
}
inline void gstRelease(GstBuffer* buffer)
{
    gst_buffer_unref(buffer);
}
inline void gstRelease(GstQuery* query)
{
    gst_query_unref(query);
}

// One reference to a GStreamer object, given back when the handle goes.
template <typename T>
class GstHandle
{
public:
    GstHandle() = default;
    // Takes over a reference the caller owns.
    explicit GstHandle(T* owned)
        : m_object(owned)
    {
    }
    ~GstHandle() { reset(); }
    GstHandle(GstHandle&& other) noexcept
        : m_object(std::exchange(other.m_object, nullptr))
    {
    }
    GstHandle& operator=(GstHandle&& other) noexcept
    {
        if (this != &other)
            reset(std::exchange(other.m_object, nullptr));
        return *this;
    }
    GstHandle(const GstHandle&) = delete;
    GstHandle& operator=(const GstHandle&) = delete;

    T* get() const { return m_object; }
    explicit operator bool() const { return m_object != nullptr; }
    // Hands the reference over.
    T* release() { return std::exchange(m_object, nullptr); }
    void reset(T* owned = nullptr)
    {
        if (m_object)
            gstRelease(m_object);
        m_object = owned;
    }

private:
    T* m_object = nullptr;
};

using ElementHandle = GstHandle<GstElement>;
using PadHandle = GstHandle<GstPad>;
using CapsHandle = GstHandle<GstCaps>;
using SampleHandle = GstHandle<GstSample>;

// An element of the factory, owned by the handle (not floating), or empty when it is missing.
inline ElementHandle makeElement(const char* factory)
{
    GstElement* element = gst_element_factory_make(factory, nullptr);
    return ElementHandle(element ? GST_ELEMENT(gst_object_ref_sink(element)) : nullptr);
}

} // namespace MediaProcess
