#pragma once

#include <QByteArray>
#include <QMap>

#include <atomic>
#include <thread>

// Serves one body over HTTP on 127.0.0.1, on a thread of its own, to each client that asks; or a
// few files by path (others are not found).
class FileHttpServer
{
public:
    explicit FileHttpServer(const QByteArray& body);
    // Paths from the root ("/list.m3u8").
    explicit FileHttpServer(const QMap<QByteArray, QByteArray>& files);
    ~FileHttpServer();
    FileHttpServer(const FileHttpServer&) = delete;
    FileHttpServer& operator=(const FileHttpServer&) = delete;

    int port() const { return m_port; }

private:
    void serve();
    void answer(int client);
    void start();

    const QByteArray m_body;
    const QMap<QByteArray, QByteArray> m_files;
    int m_listener = -1;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};
