#pragma once

// GStreamer's own struct name, declared here to keep its headers out of ours.
// NOLINTNEXTLINE(bugprone-reserved-identifier)
typedef struct _GstElement GstElement;

namespace MediaProcess
{

// A source element that reads a local file through a descriptor it was given, at any offset (pread):
// demuxers pull from it as from a file they opened, so they can play backwards and seek exactly.
class DescriptorSource
{
public:
    // A new, floating element; the descriptor stays the caller's and must outlive the element.
    static GstElement* create(int fd);
};

} // namespace MediaProcess
