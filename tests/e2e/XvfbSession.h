#pragma once

#include <QProcess>
#include <QString>

#include <memory>

// A private X server (Xvfb on a display number of its own) and, on request, a window manager on it.
// Everything it starts is ended when it goes away.
class XvfbSession
{
public:
    XvfbSession(int width = 1280, int height = 800);
    ~XvfbSession();
    XvfbSession(const XvfbSession&) = delete;
    XvfbSession& operator=(const XvfbSession&) = delete;

    static bool isInstalled();
    static bool windowManagerInstalled();

    bool isRunning() const { return !m_display.isEmpty(); }
    // ":N"
    QString display() const { return m_display; }
    QString errorString() const { return m_error; }
    // Starts openbox and waits until it has taken the screen.
    bool startWindowManager();
    void stopWindowManager();

private:
    static void stop(QProcess* process);

    std::unique_ptr<QProcess> m_server;
    std::unique_ptr<QProcess> m_windowManager;
    QString m_display;
    QString m_error;
};
