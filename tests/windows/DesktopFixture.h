#pragma once

#include "dispatch/MessageDispatch.h"
#include "native/SimulatedDesktop.h"
#include "tests/windows/WindowControlInspector.h"
#include "video/VideoWidget.h"
#include "video/WebClientComponents.h"
#include "windows/WindowControl.h"
#include "windows/WindowControlManager.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <QStringList>

// The texts of a registry's library events of one kind ("cmd"), in the order they came.
class EventRecorder
{
public:
    EventRecorder(WindowControlManager* registry, const QString& cmd)
        : m_connection(QObject::connect(registry, &WindowControlManager::eventMessage,
                                        [this, cmd](const QString&, const QString& text) {
                                            if (QJsonDocument::fromJson(text.toUtf8())
                                                    .object()
                                                    .value(QStringLiteral("cmd"))
                                                    .toString() == cmd)
                                                m_texts << text;
                                        }))
    {
    }
    ~EventRecorder() { QObject::disconnect(m_connection); }
    EventRecorder(const EventRecorder&) = delete;
    EventRecorder& operator=(const EventRecorder&) = delete;

    int count() const { return m_texts.size(); }
    QJsonObject at(int index) const { return QJsonDocument::fromJson(m_texts.at(index).toUtf8()).object(); }

private:
    QStringList m_texts;
    QMetaObject::Connection m_connection;
};

// A desktop with one 1920 by 1080 primary monitor, a topmost taskbar with its "Button" window and
// a browser window whose title carries the page's uuid, and a window registry on that desktop. The
// registry's timers are stopped: tests run the tick steps themselves. Commands go through a
// dispatcher, as a page's do.
class DesktopFixture
{
public:
    static QString uuid() { return QStringLiteral("{6f1c2a40-1b7e-4c55-9a0e-2d3f4b5c6d7e}"); }
    static NativeRect browserRect() { return NativeRect{100, 50, 1300, 850}; }
    // Title bar and frame of the browser window: its client area starts 8 right and 80 down.
    static NativeRect browserInsets() { return NativeRect{8, 80, 8, 8}; }

    explicit DesktopFixture(const std::wstring& browserClass = L"Chrome_WidgetWin_1",
                            std::uint32_t browserExStyle = 0)
    {
        primaryMonitor = desktop.addMonitor(NativeRect{0, 0, 1920, 1080}, NativeRect{0, 0, 1920, 1040}, true);
        tray = desktop.createTopLevel(L"", L"Shell_TrayWnd", NativeRect{0, 1040, 1920, 1080}, NativeRect{},
                                      Native::WsExTopMost);
        button = desktop.createTopLevel(L"Start", L"Button", NativeRect{0, 1040, 48, 1080});
        browser = desktop.createTopLevel(L"Cameras " + uuid().toStdWString() + L" - Browser", browserClass,
                                         browserRect(), browserInsets(), browserExStyle);
        desktop.activate(browser);
        registry.setTimerIntervals(0, 0);
    }

    DesktopFixture(const DesktopFixture&) = delete;
    DesktopFixture& operator=(const DesktopFixture&) = delete;

    WindowControlManager* manager() { return &registry; }

    static QString command(const QString& cmd, QJsonObject members = QJsonObject(),
                           const QString& id = uuid())
    {
        members.insert(QStringLiteral("cmd"), cmd);
        members.insert(QStringLiteral("uuid"), id);
        if (!members.contains(QStringLiteral("sequence"))) {
            members.insert(QStringLiteral("sequence"), QStringLiteral("s1"));
        }
        return QString::fromUtf8(QJsonDocument(members).toJson(QJsonDocument::Compact));
    }

    static QJsonObject rect(int left, int top, int width, int height)
    {
        return QJsonObject{{"left", left}, {"top", top}, {"width", width}, {"height", height}};
    }

    static QJsonObject reply(const QString& text) { return QJsonDocument::fromJson(text.toUtf8()).object(); }

    // Sends the command text the way a page does; the reply text, empty when none came.
    QString send(const QString& text)
    {
        QString answer;
        const QMetaObject::Connection connection =
            QObject::connect(&dispatch, &MessageDispatch::messageResponse,
                             [&answer](const QString&, const QString& message, MessageKind kind) {
                                 if (kind == MessageKind::Reply)
                                     answer = message;
                             });
        dispatch.dispatchMessage(text);
        QObject::disconnect(connection);
        return answer;
    }

    // createWnd for the fixture's uuid; returns the reply object.
    QJsonObject create(QJsonObject members = QJsonObject{{"rect", rect(10, 20, 400, 300)}})
    {
        return reply(send(command(QStringLiteral("window.createWnd"), members)));
    }

    WindowControl* window() { return registry.window(uuid()); }
    VideoWidget* video() { return window()->components()->videoWidget(); }

    NativeRect screenRect(Native::Hwnd hwnd)
    {
        NativeRect rect;
        desktop.getWindowRect(hwnd, &rect);
        return rect;
    }

    NativePoint clientOrigin() const
    {
        return NativePoint{browserRect().left + browserInsets().left,
                           browserRect().top + browserInsets().top};
    }

    SimulatedDesktop desktop;
    Native::Hmonitor primaryMonitor = 0;
    Native::Hwnd tray = 0;
    Native::Hwnd button = 0;
    Native::Hwnd browser = 0;
    // After the desktop: its windows go before the desktop does.
    WindowControlManager registry{desktop};
    MessageDispatch dispatch{registry};
};
