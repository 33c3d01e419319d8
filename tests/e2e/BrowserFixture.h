#pragma once

#include "GroupProcess.h"
#include "PageServer.h"
#include "X11TestClient.h"
#include "XvfbSession.h"

#include <QImage>
#include <QJsonObject>
#include <QProcessEnvironment>
#include <QRect>
#include <QStringList>
#include <QTemporaryDir>

#include <functional>
#include <memory>

// What the browser tests share: a private Xvfb under openbox, the test page's server, the service and
// a real Chromium showing the page, with the page's messages and the screen to wait on. Ends every
// process it started when it goes.
class BrowserFixture
{
public:
    struct Settings {
        QString pagePath;
        QString artifactDir;
        // Leads the names of this test's logs and screenshots, and the service's instance name.
        QString prefix;
        // Waits are generous: Chromium starts slowly on a busy machine.
        int browserStartMs = 0;
        int replyMs = 0;
    };

    // Where the browser window opens.
    static constexpr QRect kBrowserPlace{100, 80, 900, 600};

    explicit BrowserFixture(const Settings& settings);
    ~BrowserFixture();
    BrowserFixture(const BrowserFixture&) = delete;
    BrowserFixture& operator=(const BrowserFixture&) = delete;

    static bool toolsInstalled();
    QString errorString() const { return m_error; }

    // The X server, its window manager and the page server.
    bool startDisplay();
    // What every service of these tests runs with; a test adds its own before startService.
    QProcessEnvironment serviceEnvironment() const;
    bool startService(int ports, const QProcessEnvironment& environment);
    // The service once more, on the same ports with the same settings, after the last one ended.
    bool startServiceAgain(const QProcessEnvironment& environment);
    // A new Chromium whose page has connected to the service; further switches and tabs after the page.
    bool startBrowser(const QStringList& extraArguments = QStringList());
    // The browser's top-level window, found by the page's uuid in its title.
    bool findBrowserWindow();
    void endBrowser();
    void endAll();

    // Sends a command through the page and waits for its reply.
    QJsonObject send(const QString& cmd, QJsonObject fields, bool pageRect = false);
    // The page's plug-in window at pageRect, its background the plug-in colour C000C0.
    QJsonObject createWindow(const QRect& pageRect, QJsonObject fields = QJsonObject());
    static QJsonObject rectObject(const QRect& rect);
    QJsonObject waitForMessage(const std::function<bool(const QJsonObject&)>& match, int timeoutMs);
    // Keeps the screen that failed (or every one with LOCALSERVICE_E2E_SCREENSHOTS=all) as name.png.
    bool waitForScreen(const std::function<bool(const QImage&)>& condition, const QString& name,
                       int timeoutMs);
    QString artifactPath(const QString& name) const;

    X11TestClient& x() { return *m_x; }
    PageServer& pages() { return *m_pages; }
    GroupProcess& service() { return *m_service; }
    GroupProcess& browser() { return *m_browser; }
    const QTemporaryDir& dir() const { return m_dir; }
    QString artifacts() const { return m_artifacts; }
    quint16 servicePort() const { return m_servicePort; }
    // The data of the page's "connected" report: its uuid and geometry.
    QJsonObject connected() const { return m_connected; }
    unsigned long browserWindow() const { return m_browserWindow; }

private:
    bool fail(const QString& error);
    bool launchService(const QProcessEnvironment& environment);

    Settings m_settings;
    std::unique_ptr<XvfbSession> m_session;
    std::unique_ptr<X11TestClient> m_x;
    std::unique_ptr<PageServer> m_pages;
    std::unique_ptr<GroupProcess> m_service;
    std::unique_ptr<GroupProcess> m_browser;
    QTemporaryDir m_dir;
    QString m_artifacts;
    QString m_error;
    quint16 m_servicePort = 0;
    int m_browserRuns = 0;
    int m_serviceRuns = 0;
    int m_sent = 0;
    QJsonObject m_connected;
    unsigned long m_browserWindow = 0;
};
