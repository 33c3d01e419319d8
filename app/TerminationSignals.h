#pragma once

#include <QAbstractNativeEventFilter>
#include <QObject>

class QSocketNotifier;

// Ends the event loop cleanly when the service is asked to stop. POSIX: SIGINT and SIGTERM, whose handler
// only writes a byte to a socket pair that the loop reads. Windows: Ctrl+C, Ctrl+Break and the close,
// log-off and shut-down events of the console control handler, and the end of the session (WM_ENDSESSION).
class TerminationSignals : public QObject, public QAbstractNativeEventFilter
{
    Q_OBJECT
public:
    explicit TerminationSignals(QObject* parent = nullptr);
    ~TerminationSignals() override;

    bool nativeEventFilter(const QByteArray& eventType, void* message, long* result) override;

private slots:
    void onSignalled();

private:
    static void handle(int signalNumber);

    QSocketNotifier* m_pNotifier = nullptr;
};
