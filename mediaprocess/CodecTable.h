#pragma once

#include "mediaprocess/MediaKinds.h"

#include <string>
#include <vector>

namespace MediaProcess
{

// Everything the engine knows of one codec, in one row: how it arrives over RTP, how it is parsed,
// decoded and recorded, and what a page gets of it.
struct Codec {
    const char* caps;         // the parsed stream's caps name, "video/x-h264"
    const char* label;        // what State reports, "H.264"
    const char* rtpEncoding;  // RTP's encoding-name, upper case; null: never over RTP
    const char* depayloader;  // null: no RTP
    const char* parser;       // after the depayloader; null: none needed
    const char* parserOutput; // caps the parser must put out; null: any
    const char* decoder;      // null: not decoded (left out)
    const char* recordParser; // before a recording's muxer; null: cannot be recorded
    MediaFormat pageFormat;   // what a page is sent when it takes the coded stream
    bool pageMaySend;         // a page may be sent the coded stream itself
    bool video;
};

class CodecTable
{
public:
    static const std::vector<Codec>& codecs();
    static const Codec* byCaps(const std::string& caps);
    // encoding is matched without regard to case.
    static const Codec* byRtpEncoding(const std::string& encoding);
    // Every element factory the table names, for loading them before the sandbox closes the files.
    static std::vector<std::string> factories();
};

} // namespace MediaProcess
