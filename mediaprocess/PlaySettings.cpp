/*
 * Reads a Play message's fields into PlaySettings and its ViewSettings, checking the address and
 * bounding every number before a run starts. fromFields rejects a file flag that disagrees with
 * the descriptor and any network scheme other than rtsp, rtsps, http or https. Missing fields fall
 * back to the struct's defaults. source() later decides the kind of source again from the stored
 * url alone.
 */
#include "mediaprocess/PlaySettings.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <sstream>

namespace MediaProcess
{

namespace
{

std::string lowerScheme(const std::string& url)
{
    const std::size_t colon = url.find("://");
    if (colon == std::string::npos)
        return std::string();
    std::string scheme = url.substr(0, colon);
    std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                   [](unsigned char letter) { return char(std::tolower(letter)); });
    return scheme;
}

// Splits on commas and drops empty items, so "a,,b," gives {"a", "b"}.
std::vector<std::string> commaList(const std::string& text)
{
    std::vector<std::string> items;
    std::stringstream stream(text);
    std::string item;
    while (std::getline(stream, item, ',')) {
        if (!item.empty())
            items.push_back(item);
    }
    return items;
}

ViewSettings::Zoom readZoom(const std::string& text)
{
    ViewSettings::Zoom zoom;
    std::vector<double> parts;
    for (const std::string& item : commaList(text))
        parts.push_back(std::strtod(item.c_str(), nullptr));
    // Exactly four numbers are needed; any other count leaves the zoom off over the whole picture.
    // An item strtod cannot read counts as 0.
    if (parts.size() != 4)
        return zoom;
    const auto fraction = [](double value) { return std::clamp(value, 0.0, 1.0); };
    zoom.x = fraction(parts[0]);
    zoom.y = fraction(parts[1]);
    // The region is cut to stay inside the picture: x 0.75 with width 0.5 gives width 0.25.
    zoom.width = std::min(fraction(parts[2]), 1.0 - zoom.x);
    zoom.height = std::min(fraction(parts[3]), 1.0 - zoom.y);
    // A region covering the whole picture counts as no zoom.
    zoom.on = zoom.width > 0 && zoom.height > 0 && (zoom.width < 1 || zoom.height < 1);
    return zoom;
}

} // namespace

ViewSettings ViewSettings::fromFields(const MediaIpc::Fields& fields)
{
    ViewSettings view;
    view.window = std::strtoul(fields.text("window").c_str(), nullptr, 10);
    view.width = int(std::clamp<std::int64_t>(fields.integer("width"), 0, 1 << 15));
    view.height = int(std::clamp<std::int64_t>(fields.integer("height"), 0, 1 << 15));
    view.fill = fields.flag("fill");
    view.zoom = readZoom(fields.text("zoom"));
    // A message without "visible" leaves the cell visible.
    view.visible = !fields.has("visible") || fields.flag("visible");
    return view;
}

bool PlaySettings::fromFields(const MediaIpc::Fields& fields, bool hasDescriptor, PlaySettings* settings,
                              std::string* error)
{
    PlaySettings play;
    play.file = fields.flag("file");
    play.url = fields.text("url");
    // The file flag and the message's descriptor must agree.
    if (play.file != hasDescriptor) {
        *error = "a file to play comes as the message's one descriptor";
        return false;
    }
    const std::string scheme = lowerScheme(play.url);
    if (!play.file && scheme != "rtsp" && scheme != "rtsps" && scheme != "http" && scheme != "https") {
        *error = "cannot play this address; use an rtsp, rtsps, http or https url";
        return false;
    }
    play.user = fields.text("user");
    play.password = fields.text("password");
    const std::string transport = fields.text("transport");
    if (transport == "tcp")
        play.transport = Transport::Tcp;
    else if (transport == "udp")
        play.transport = Transport::Udp;
    play.latencyMs =
        int(std::clamp<std::int64_t>(fields.integer("latencyMs", kDefaultLatencyMs), 0, kMaxLatencyMs));
    // Without "live", a network address counts as live and a file does not.
    play.live = fields.has("live") ? fields.flag("live") : !play.file;
    // Only an http(s) address without an explicit "live" is probed.
    play.probeLive = !fields.has("live") && (scheme == "http" || scheme == "https");
    play.view = ViewSettings::fromFields(fields);
    play.sound = fields.flag("sound");
    play.volume = std::clamp(fields.real("volume", 1.0), 0.0, 1.0);
    // Both waits are bounded between kMinWaitMs and kMaxWaitMs.
    play.silenceMs =
        int(std::clamp<std::int64_t>(fields.integer("silenceMs", kDefaultSilenceMs), kMinWaitMs, kMaxWaitMs));
    play.connectMs =
        int(std::clamp<std::int64_t>(fields.integer("connectMs", kDefaultConnectMs), kMinWaitMs, kMaxWaitMs));
    play.page = fields.flag("page");
    play.delivery = fields.text("delivery");
    play.pageVideo = commaList(fields.text("pageVideo"));
    play.pageAudio = commaList(fields.text("pageAudio"));
    *settings = std::move(play);
    return true;
}

bool PlaySettings::isRtsp() const
{
    return source() == Source::Rtsp;
}

PlaySettings::Source PlaySettings::source() const
{
    if (file)
        return Source::PassedFile;
    // rfind at position 0 is a prefix test, so "rtsps" also gives Rtsp; any other scheme gives
    // Http.
    return lowerScheme(url).rfind("rtsp", 0) == 0 ? Source::Rtsp : Source::Http;
}

} // namespace MediaProcess
