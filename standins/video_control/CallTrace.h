#pragma once

#include <QJsonArray>
#include <QMutex>
#include <QString>

class QJsonDocument;
class QWidget;

namespace VideoControlStandIn
{

// Appends one compact JSON line per library call to the file named by VIDEO_CONTROL_TRACE.
// The variable is read at every call, so tests may set or change it at any time.
class CallTrace
{
public:
    static CallTrace& instance();

    void record(const QString& function, QWidget* widget, const QJsonDocument* params,
                const QJsonArray& args);

    static QByteArray line(const QString& function, QWidget* widget, const QJsonDocument* params,
                           const QJsonArray& args);

private:
    CallTrace() = default;

    QMutex m_mutex;
};

} // namespace VideoControlStandIn
