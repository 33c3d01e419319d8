#pragma once

#include "mediaprocess/GstHandle.h"
#include "mediaprocess/PlaySettings.h"

#include <functional>

namespace MediaProcess
{

class Reaper;

// Asks an HTTP server once, before a run's pipeline is built, whether the address is a file or a
// live stream: a file has a length and the server says it serves byte ranges, so it can seek and
// change its rate; anything else (no length, no ranges, no answer) plays as live. The request is
// souphttpsrc's own, so credentials and proxies go as the pipeline's would; its pipeline ends on the
// reaper.
//
// Threads: the main loop only.
class HttpProbe
{
public:
    enum class Answer { File, Live };
    using Done = std::function<void(Answer)>;

    HttpProbe(const PlaySettings& settings, Reaper& reaper);
    ~HttpProbe();
    HttpProbe(const HttpProbe&) = delete;
    HttpProbe& operator=(const HttpProbe&) = delete;

    // done runs once, on the main loop, at most timeoutMs later; it may destroy the probe.
    void start(int timeoutMs, Done done);

    // What a server's response headers (souphttpsrc's "http-headers" structure) say.
    static Answer answerOf(const GstStructure* httpHeaders);

    // Entry points of the bus watch and the timer.
    bool onBusMessage(GstMessage* message);
    void onTimeout();

private:
    void finish(Answer answer);
    void end();

    const PlaySettings m_settings;
    Reaper& m_reaper;
    ElementHandle m_pipeline;
    Done m_done;
    unsigned int m_busWatch = 0;
    unsigned int m_timer = 0;
};

} // namespace MediaProcess
