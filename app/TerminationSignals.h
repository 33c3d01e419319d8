#pragma once

#include <QObject>

class QSocketNotifier;

// Ends the event loop cleanly when the service is asked to stop. POSIX: SIGINT and SIGTERM, whose handler
// only writes a byte to a socket pair that the loop reads. Windows: the console control events (Ctrl+C,
// Ctrl+Break, close, log-off, shut-down), and the end of the session and WM_CLOSE (taskkill) through a
// hidden top-level window, the one that Windows tells.
class TerminationSignals : public QObject
{
    Q_OBJECT
public:
    explicit TerminationSignals(QObject* parent = nullptr);
    ~TerminationSignals() override;

private slots:
    void onSignalled();

private:
    static void handle(int signalNumber);

    QSocketNotifier* m_notifier = nullptr;
    quintptr m_sessionWindow = 0;
};
