/*
 * Binds a listening socket on the loopback address at a port the system picks, then runs serve()
 * on a thread of its own. That thread polls for a connection every 10 ms and keeps each accepted
 * socket open until destruction. In EndlessHeader mode, each new client gets a 200 status line.
 * After that, every tick sends one more header line to all clients, and the blank line that ends a
 * header block is never sent. In Silent mode nothing is ever sent.
 */
#include "tests/mediaprocess/HostileRtspServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

namespace
{

constexpr int kTickMs = 10;
const char kAnswer[] = "RTSP/1.0 200 OK\r\nCSeq: 1\r\n";
const char kHeaderLine[] = "X-Padding: aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\r\n";

} // namespace

HostileRtspServer::HostileRtspServer(Mode mode)
    : m_mode(mode)
{
    m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    // The zeroed address has port 0, so the system chooses one and getsockname reads it back. If
    // any of the three calls fails, m_port stays 0 and no thread starts.
    if (::bind(m_listener, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(m_listener, 8) != 0 ||
        ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return;
    m_port = ntohs(address.sin_port);
    m_thread = std::thread([this] { serve(); });
}

HostileRtspServer::~HostileRtspServer()
{
    // The stop flag is checked once per 10 ms tick. Joining first means m_clients is no longer
    // touched by serve() when the sockets are closed.
    m_stop = true;
    if (m_thread.joinable())
        m_thread.join();
    for (int client : m_clients)
        ::close(client);
    ::close(m_listener);
}

void HostileRtspServer::serve()
{
    while (!m_stop) {
        pollfd listener{m_listener, POLLIN, 0};
        if (::poll(&listener, 1, kTickMs) > 0) {
            const int client = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (client >= 0) {
                m_clients.push_back(client);
                ++m_accepted;
                if (m_mode == Mode::EndlessHeader)
                    (void)!::send(client, kAnswer, std::strlen(kAnswer), MSG_NOSIGNAL);
            }
        }
        if (m_mode != Mode::EndlessHeader)
            continue;
        for (int client : m_clients)
            (void)!::send(client, kHeaderLine, std::strlen(kHeaderLine), MSG_NOSIGNAL);
    }
}
