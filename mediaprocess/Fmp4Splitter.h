#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace MediaProcess
{

// Cuts a fragmented MP4 byte stream, in pieces of any size, into its initialisation segment
// (ftyp+moov) and its fragments (moof+mdat), each whole, and tells which fragments start with a
// key frame.
class Fmp4Splitter
{
public:
    struct Segment {
        bool init;
        bool keyFrame;
        std::string data;
    };

    // Bound on a single box: a bigger one means the stream is not what it should be.
    static constexpr std::int64_t kMaxBoxBytes = std::int64_t(64) * 1024 * 1024;

    // Appends the segments completed by these bytes; false once the stream cannot be read.
    bool push(std::string_view bytes, std::vector<Segment>* segments);
    // Whether the fragment's first sample is a sync sample; a fragment that does not say counts as one.
    static bool startsWithKeyFrame(std::string_view moof);

private:
    std::string m_pending;
    std::string m_init;
    std::string m_moof;
    bool m_broken = false;
};

} // namespace MediaProcess
