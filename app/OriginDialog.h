#pragma once

#include "server/OriginQuestion.h"

#include <QPointer>
#include <QStringList>

class QMessageBox;

// Asks the user in a small native dialog without blocking anything else. Questions of several
// origins are asked one after another: one dialog at a time, the next shown once the open one is
// answered or withdrawn. At most OriginPolicy::kMaxOpenQuestions wait, so the queue is bounded there.
class OriginDialog : public OriginQuestion
{
    Q_OBJECT
    // Test seam: reads the dialog shown and the questions waiting.
    friend class OriginDialogInspector;

public:
    using OriginQuestion::OriginQuestion;
    ~OriginDialog() override;

    // The question text shown for an origin.
    static QString questionFor(const QString& origin);

    bool canAsk() const override;
    void ask(const QString& origin) override;
    void withdraw(const QString& origin) override;

private:
    void showNext();
    void onButtonClicked(bool allowed);

    // The origin of the dialog on screen; empty when none is.
    QString m_shownOrigin;
    QPointer<QMessageBox> m_box;
    // Origins waiting their turn, oldest first.
    QStringList m_waiting;
};
