#pragma once

#include <QObject>
#include <QString>

// Asks the user whether pages of an origin may use the service. The answer comes later, through
// answered(); the caller never waits on it.
class OriginQuestion : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    // False when nobody can be asked (no display).
    virtual bool canAsk() const = 0;
    virtual void ask(const QString& origin) = 0;
    // Withdraws an open question; no answer follows.
    virtual void withdraw(const QString& origin) = 0;

signals:
    void answered(const QString& origin, bool allowed);
};
