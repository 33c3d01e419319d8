#pragma once

#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <cstddef>

class QJsonDocument;
class QWidget;

// A video command that passes straight through to one video library function: one row of the table
// in VideoCommand.cpp. The row names the method, the library function (whose type is the calling
// form: with the video widget and the request document, the widget alone, the request alone, or
// nothing) and what the command needs. forward() makes the call and answers the bridge reply.
class VideoCommand
{
public:
    enum class Needs {
        Window,  // the page's plug-in window; without one there is no reply text
        Nothing, // called at once, whatever window the page has
        Chooser  // opens a chooser on behalf of a short-lived plug-in window
    };

    using WidgetRequestFunction = QJsonDocument* (*)(QWidget*, const QJsonDocument*);
    using WidgetFunction = QJsonDocument* (*)(QWidget*);
    using RequestFunction = QJsonDocument* (*)(const QJsonDocument*);
    using NoArgsFunction = QJsonDocument* (*)();

    // No library function: the command is accepted and answered with the empty text.
    VideoCommand(const char* method, std::nullptr_t, Needs needs);
    VideoCommand(const char* method, WidgetRequestFunction function, Needs needs);
    VideoCommand(const char* method, WidgetFunction function, Needs needs);
    VideoCommand(const char* method, RequestFunction function, Needs needs);
    VideoCommand(const char* method, NoArgsFunction function, Needs needs);

    // The row of method, or null when it has none.
    static const VideoCommand* find(const QString& method);
    static QStringList methods();

    QString method() const { return QString::fromLatin1(m_method); }
    Needs needs() const { return m_needs; }

    // Calls the library (widget may be null for a function that takes none) and answers the bridge
    // reply of the result; the empty text for a row without a function.
    QString forward(QWidget* widget, const QJsonObject& request) const;

private:
    const char* m_method;
    Needs m_needs;
    WidgetRequestFunction m_widgetRequest = nullptr;
    WidgetFunction m_widget = nullptr;
    RequestFunction m_request = nullptr;
    NoArgsFunction m_noArgs = nullptr;
};
