#pragma once

#include "mediaipc/UniqueFd.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace MediaIpc
{

constexpr int kProtocolVersion = 1;
constexpr std::size_t kHeaderBytes = 12;
// A frame longer than this is a broken peer: the reader gives up on the socket.
constexpr std::uint32_t kMaxPayloadBytes = 16U << 20U;
// The cell of a message about the process as a whole.
constexpr std::uint16_t kWholeProcess = 0xffff;

enum class MessageType : std::uint16_t {
    // Library to media process.
    Hello = 1,
    Play = 2,
    Stop = 3,
    Pause = 4,
    Resume = 5,
    Seek = 6,
    View = 7,
    Sound = 8,
    RecordStart = 9,
    RecordStop = 10,
    Snapshot = 11,
    LeavePage = 12,
    Quit = 13,
    // Drawing: 20 to 29.
    Overlay = 20,
    // Talk over a window's RTSP backchannel (30-39).
    TalkStart = 30,
    TalkAudio = 31,
    TalkStop = 32,
    // Sound files, library to media process (40-49).
    AudioPlay = 40,
    AudioStop = 41,
    AudioPause = 42,
    AudioResume = 43,
    AudioSeek = 44,
    // Fisheye views: 50-59 library to process, 150-159 back.
    Fisheye = 50,
    // Media process to library.
    Ready = 101,
    State = 102,
    Event = 103,
    Media = 104,
    Record = 105,
    SnapshotDone = 106,
    Heartbeat = 107,
    Log = 108,
    ProbeResult = 109,
    // Drawing: 120 to 129.
    Analytics = 120,
    // Talk (130-139).
    Talk = 130,
    // Sound files, media process to library (140-149).
    AudioState = 140,
    AudioMedia = 141,
};

// Set in a frame's type field when one descriptor travels with the frame.
constexpr std::uint16_t kDescriptorFlag = 0x8000;

// One frame of the protocol (docs/media-process.md). A valid fd travels with the frame and is owned
// by the message.
struct Message {
    MessageType type = MessageType::Hello;
    std::uint16_t cell = kWholeProcess;
    std::uint32_t tag = 0;
    std::string payload;
    UniqueFd fd;
};

} // namespace MediaIpc
