#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QStringList>
#include <QTemporaryDir>

// Points the video control library's trace, script, local configuration and file chooser at
// files in a temporary folder for the lifetime of the fixture, and restores the environment
// afterwards. The library reads these variables at every call, so the fixture may be created
// before or after the library is first used.
//
// The chooser is preset to return no path, so a test never opens a dialog; setBrowsePaths()
// names the paths it returns. The local configuration starts out empty.
class VideoControlTrace
{
public:
    // One recorded call into the video control library.
    struct Call {
        QString fn;
        QJsonValue widget; // the widget's object name, or null for calls without a widget
        QJsonValue params; // the parameter document's top-level value, or null
        QJsonArray args;   // the other arguments in order
    };

    VideoControlTrace();
    ~VideoControlTrace();
    VideoControlTrace(const VideoControlTrace&) = delete;
    VideoControlTrace& operator=(const VideoControlTrace&) = delete;

    bool isValid() const { return m_dir.isValid(); }

    // Forgets the calls recorded so far.
    void clear();

    // Calls since the last clear, in call order; with a name, only the calls of that function.
    QList<Call> calls() const;
    QList<Call> calls(const QString& fn) const;
    QStringList functions() const;

    // The script object: {"VC_Play": {"result": {...}, "events": [...]}, ...}.
    void writeScript(const QJsonObject& script);
    void setLocalConfig(const QJsonObject& localConfig);
    QJsonObject localConfig() const;
    void setBrowsePaths(const QStringList& paths);

    QString folder() const { return m_dir.path(); }
    QString tracePath() const;
    QString scriptPath() const;
    QString configPath() const;

private:
    void setVariable(const char* name, const QByteArray& value);

    QTemporaryDir m_dir;
    QList<QPair<QByteArray, QByteArray>> m_saved;
    QList<QByteArray> m_unsetAtEnd;
    int m_scriptVersion = 0;
};

using VideoControlCall = VideoControlTrace::Call;
