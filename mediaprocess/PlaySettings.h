#pragma once

#include "mediaipc/Fields.h"

#include <string>
#include <vector>

namespace MediaProcess
{

// Where and how a cell's pictures are drawn: a Play's and a View's members.
struct ViewSettings {
    // A part of the picture shown enlarged, in fractions of its width and height.
    struct Zoom {
        bool on = false;
        double x = 0, y = 0, width = 1, height = 1;
    };

    unsigned long window = 0; // X window id; 0: draw nowhere
    int width = 0;
    int height = 0;
    bool fill = false; // stretch to the cell instead of keeping the picture's aspect
    Zoom zoom;
    bool visible = true;

    static ViewSettings fromFields(const MediaIpc::Fields& fields);
};

// A Play message read and checked before anything starts.
struct PlaySettings {
    enum class Transport { Automatic, Tcp, Udp };
    // What the address is, decided here alone. A camera's RTSP stream goes out as it comes; a file,
    // passed or over HTTP (an HLS or DASH playlist too), plays at its own pace.
    enum class Source { Rtsp, PassedFile, Http };

    static constexpr int kDefaultLatencyMs = 50;
    static constexpr int kMaxLatencyMs = 10000;
    static constexpr int kDefaultSilenceMs = 5000;
    static constexpr int kDefaultConnectMs = 10000;
    static constexpr int kMinWaitMs = 50;
    static constexpr int kMaxWaitMs = 600000;

    std::string url;
    std::string user;
    std::string password;
    Transport transport = Transport::Automatic;
    int latencyMs = kDefaultLatencyMs;
    bool live = true;
    // An http(s) address the library left undecided: the server is asked whether it is a file.
    bool probeLive = false;
    bool file = false; // the Play's descriptor is the file
    ViewSettings view;
    bool sound = false;
    double volume = 1.0;
    int silenceMs = kDefaultSilenceMs;
    int connectMs = kDefaultConnectMs;
    bool page = false;
    std::string delivery;
    std::vector<std::string> pageVideo;
    std::vector<std::string> pageAudio;

    // False with a reason for a url the engine cannot play or a member out of range.
    static bool fromFields(const MediaIpc::Fields& fields, bool hasDescriptor, PlaySettings* settings,
                           std::string* error);
    bool isRtsp() const;
    Source source() const;
    // Sent at the pace of the pipeline's clock rather than as fast as it arrives.
    bool pacedByClock() const { return source() != Source::Rtsp; }
};

} // namespace MediaProcess
