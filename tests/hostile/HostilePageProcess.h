#pragma once

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

// Runs hostile_page (two pages in one service, one of them playing a hostile source) in a child
// process and reads its report. The child is killed once the other page has had no reply for the
// stall bound, or the whole run passes its bound, so a hang ends the run instead of the caller.
// Runs the caller's event loop while it waits: servers on the caller's thread keep serving.
class HostilePageProcess
{
public:
    static constexpr int kStallBoundMs = 4000;
    static constexpr int kStartBoundMs = 20000;
    static constexpr int kExitGraceMs = 3000;
    static constexpr int kStderrTailBytes = 4000;
    static const QStringList& phaseNames();

    struct Options {
        QString otherUrl;
        QString hostileUrl;
        QJsonObject hostileParams;
        int phaseMs = 1000;
        QString folder; // the local files the pages may play, and the library's configuration
        int stallBoundMs = kStallBoundMs;
    };

    struct Report {
        bool ready = false;
        bool done = false;
        bool killed = false;
        QString failure;
        qint64 baselineRssKb = 0;
        QList<QJsonObject> phases;
        QList<QJsonObject> events; // stream events; "page" is "hostile" or "other"
        qint64 longestStallMs = 0; // the longest silence the watchdog saw
        QString stalledPhase;
        QByteArray stderrTail;

        QJsonObject phase(const QString& name) const;
        // Error events of the hostile page with this reason.
        int hostileErrors(const QString& reason) const;
    };

    static QString program();
    static Report run(const Options& options);

private:
    static void take(const QJsonObject& line, Report* report);
};
