#pragma once

#include <QObject>

class QSocketNotifier;

// Turns SIGINT and SIGTERM into a clean end of the event loop: the handler only writes a
// byte to a socket pair, and the loop quits when it reads it.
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
};
