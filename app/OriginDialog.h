#pragma once

#include "server/OriginQuestion.h"

#include <QHash>
#include <QPointer>

class QMessageBox;

// Asks the user in a small native dialog, one per origin, without blocking anything else.
class OriginDialog : public OriginQuestion
{
    Q_OBJECT

public:
    using OriginQuestion::OriginQuestion;
    ~OriginDialog() override;

    // The question text shown for an origin.
    static QString questionFor(const QString& origin);

    bool canAsk() const override;
    void ask(const QString& origin) override;
    void withdraw(const QString& origin) override;

private:
    QHash<QString, QPointer<QMessageBox>> m_openBoxes;
};
