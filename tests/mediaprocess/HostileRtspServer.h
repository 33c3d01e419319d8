#pragma once

#include <atomic>
#include <thread>
#include <vector>

// An RTSP server that misbehaves, on 127.0.0.1, on a thread of its own: it accepts and then either
// never answers or answers 200 and sends header lines for good.
class HostileRtspServer
{
public:
    enum class Mode { Silent, EndlessHeader };

    explicit HostileRtspServer(Mode mode);
    ~HostileRtspServer();
    HostileRtspServer(const HostileRtspServer&) = delete;
    HostileRtspServer& operator=(const HostileRtspServer&) = delete;

    int port() const { return m_port; }
    // Connections accepted so far.
    int accepted() const { return m_accepted; }

private:
    void serve();

    const Mode m_mode;
    int m_listener = -1;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_accepted{0};
    std::vector<int> m_clients;
    std::thread m_thread;
};
