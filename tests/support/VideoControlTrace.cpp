/*
 * Points a video control library at files in its own directory through four environment variables.
 * A test can then script the library's behaviour, set its local config and browse paths, and read
 * back the calls it logged. The constructor records each variable's earlier state and resets the
 * files, and the destructor puts every variable back as it was.
 */
#include "VideoControlTrace.h"

#include <QDateTime>
#include <QFile>
#include <QJsonDocument>
#include <QSaveFile>

namespace
{

const char* const kTraceVariable = "VIDEO_CONTROL_TRACE";
const char* const kScriptVariable = "VIDEO_CONTROL_SCRIPT";
const char* const kConfigVariable = "VIDEO_CONTROL_CONFIG";
const char* const kBrowseVariable = "VIDEO_CONTROL_BROWSE";

void writeJson(const QString& path, const QJsonObject& content)
{
    // QSaveFile writes to a temporary file and replaces the target only on commit, so a reader
    // never sees half a file. A failed open leaves the old file untouched.
    QSaveFile file(path);
    if (file.open(QIODevice::WriteOnly)) {
        file.write(QJsonDocument(content).toJson());
        file.commit();
    }
}

} // namespace

VideoControlTrace::VideoControlTrace()
{
    setVariable(kTraceVariable, QFile::encodeName(tracePath()));
    setVariable(kScriptVariable, QFile::encodeName(scriptPath()));
    setVariable(kConfigVariable, QFile::encodeName(configPath()));
    // Browse paths start empty. setBrowsePaths later sets this variable directly and relies on its
    // earlier state having been recorded here.
    setVariable(kBrowseVariable, QByteArray(""));
    setLocalConfig(QJsonObject());
    clear();
}

VideoControlTrace::~VideoControlTrace()
{
    for (const auto& saved : m_saved)
        qputenv(saved.first.constData(), saved.second);
    // Variables that did not exist before are removed rather than left set.
    for (const QByteArray& name : m_unsetAtEnd)
        qunsetenv(name.constData());
}

void VideoControlTrace::setVariable(const char* name, const QByteArray& value)
{
    if (qEnvironmentVariableIsSet(name))
        m_saved.append(qMakePair(QByteArray(name), qgetenv(name)));
    else
        m_unsetAtEnd.append(QByteArray(name));
    qputenv(name, value);
}

void VideoControlTrace::clear()
{
    QFile file(tracePath());
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.close();
}

QList<VideoControlTrace::Call> VideoControlTrace::calls() const
{
    QList<Call> result;
    QFile file(tracePath());
    if (!file.open(QIODevice::ReadOnly))
        return result;
    while (!file.atEnd()) {
        // The trace holds one JSON object per line, and a line that fails to parse or gives an
        // empty object is skipped.
        const QJsonObject line = QJsonDocument::fromJson(file.readLine()).object();
        if (line.isEmpty())
            continue;
        result.append({line.value(QStringLiteral("fn")).toString(), line.value(QStringLiteral("widget")),
                       line.value(QStringLiteral("params")), line.value(QStringLiteral("args")).toArray()});
    }
    return result;
}

QList<VideoControlTrace::Call> VideoControlTrace::calls(const QString& fn) const
{
    QList<Call> result;
    for (const Call& call : calls()) {
        if (call.fn == fn)
            result.append(call);
    }
    return result;
}

QStringList VideoControlTrace::functions() const
{
    QStringList result;
    // Names come in logged order, one per call, with repeats.
    for (const Call& call : calls())
        result.append(call.fn);
    return result;
}

void VideoControlTrace::writeScript(const QJsonObject& script)
{
    writeJson(scriptPath(), script);
    // The library re-reads the script when its time stamp or size changes; a rewrite of the same
    // size within the file system's time resolution must still be seen.
    QFile file(scriptPath());
    if (file.open(QIODevice::ReadWrite)) {
        // Each rewrite moves the time stamp a further two seconds ahead of now: the first write to
        // now + 2 s, the second to now + 4 s, and so on.
        ++m_scriptVersion;
        file.setFileTime(QDateTime::currentDateTimeUtc().addSecs(m_scriptVersion * 2),
                         QFileDevice::FileModificationTime);
    }
}

void VideoControlTrace::setLocalConfig(const QJsonObject& localConfig)
{
    writeJson(configPath(), QJsonObject{{QStringLiteral("localConfig"), localConfig}});
}

QJsonObject VideoControlTrace::localConfig() const
{
    QFile file(configPath());
    if (!file.open(QIODevice::ReadOnly))
        return QJsonObject();
    // A missing file, bad JSON or a missing "localConfig" key each yield an empty object.
    return QJsonDocument::fromJson(file.readAll()).object().value(QStringLiteral("localConfig")).toObject();
}

void VideoControlTrace::setBrowsePaths(const QStringList& paths)
{
    // Paths are joined with ';', so ["a", "b"] becomes "a;b".
    qputenv(kBrowseVariable, QFile::encodeName(paths.join(QLatin1Char(';'))));
}

QString VideoControlTrace::tracePath() const
{
    return m_dir.filePath(QStringLiteral("trace.jsonl"));
}

QString VideoControlTrace::scriptPath() const
{
    return m_dir.filePath(QStringLiteral("script.json"));
}

QString VideoControlTrace::configPath() const
{
    return m_dir.filePath(QStringLiteral("config.json"));
}
