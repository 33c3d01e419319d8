#pragma once

#include <QByteArray>

#include <atomic>
#include <thread>

// Serves one body over HTTP on 127.0.0.1, on a thread of its own, to each client that asks.
class FileHttpServer
{
public:
    explicit FileHttpServer(const QByteArray& body);
    ~FileHttpServer();
    FileHttpServer(const FileHttpServer&) = delete;
    FileHttpServer& operator=(const FileHttpServer&) = delete;

    int port() const { return m_port; }

private:
    void serve();
    void answer(int client);

    const QByteArray m_body;
    int m_listener = -1;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};
