#pragma once

#include "mediaprocess/CodecTable.h"
#include "mediaprocess/GstHandle.h"
#include "mediaprocess/KeptGop.h"

#include <string>

namespace MediaProcess
{

// Decodes a kept group of coded pictures to its last picture, in a short pipeline of its own on the
// calling thread: a snapshot of a cell whose video goes to the page undecoded.
class GopPicture
{
public:
    // The whole decode, from the first picture to the last, is given up after this.
    static constexpr int kDecodeTimeoutMs = 5000;

    // The last picture with its caps; empty with *error set when there is none.
    static SampleHandle decode(const KeptGop::Group& group, const Codec& codec, std::string* error);
};

} // namespace MediaProcess
