#pragma once

#include "server/OriginDecisions.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>

class OriginQuestion;
class QTimer;

// Who may drive the service. Requests without an Origin come from programs on this machine and
// are served; requests with one pass the configured mode: "any" origin, only the "list"ed ones,
// or ("ask") the listed ones and those the user allowed when asked.
class OriginPolicy : public QObject
{
    Q_OBJECT
    // Test seam: counts the open questions.
    friend class OriginPolicyInspector;

public:
    enum class Mode { Ask, List, Any };
    // Where an origin stands. Allowed is the only one served; Asking and Undecided are states
    // GET /access reports, never a refusal.
    enum class Access { Allowed, Asking, Undecided, Denied, NotListed, NobodyToAsk, NoAnswer, BadOrigin };

    // How long a request waits for the user's answer before it is refused.
    static constexpr int kQuestionWaitMs = 60000;
    // Origins asked about at once; a request of a further unknown origin is refused.
    static constexpr int kMaxOpenQuestions = 4;

    struct Settings {
        Mode mode = Mode::Ask;
        // Exact origins ("https://app.example.com:8443") and host patterns ("*.example.com",
        // "https://*.example.com").
        QStringList allowed;
        int questionWaitMs = kQuestionWaitMs;
    };

    // The question and the decisions are optional: without them "ask" refuses what is not listed.
    OriginPolicy(const Settings& settings, OriginQuestion* question, OriginDecisions* decisions,
                 QObject* parent = nullptr);

    // "ask", "list" or "any"; false for anything else.
    static bool parseMode(const QString& text, Mode* mode);
    // 127.0.0.1, localhost or [::1], with or without a port.
    static bool isLoopbackHost(const QByteArray& host);
    // "scheme://host[:port]" as browsers send it: no path, query, fragment or user, no empty
    // host label, a decimal port. Anything else ("null" too) is refused before any comparison.
    static bool isWellFormedOrigin(const QString& origin);
    static bool entryMatches(const QString& entry, const QString& origin);
    // The word a page reads for an access state: "allowed", "not-listed", ...
    static QByteArray codeOf(Access access);

    // Where the origin stands now, without asking anybody.
    Access accessOf(const QString& origin) const;
    // Calls done exactly once with Allowed or the reason of the refusal: at once when that is
    // known, otherwise when the user has answered or the wait has run out. Nothing is called
    // once context is gone.
    void decide(const QString& origin, QObject* context, const std::function<void(Access)>& done);

    // The origins whose question is open now (shown, or waiting its turn).
    QStringList askingOrigins() const { return m_waiting.keys(); }
    // The user's decision made outside a question (the list of sites): remembered, and the requests
    // that wait for the origin's question are answered with it at once.
    void setDecision(const QString& origin, bool allowed);
    // Forgets the user's decision: the origin is asked again at its next request.
    void forget(const QString& origin);

signals:
    // The origin's state may have changed: asked, answered, decided, forgotten or no answer in time.
    void accessChanged(const QString& origin);

private:
    struct Waiter {
        QPointer<QObject> context;
        std::function<void(Access)> done;
    };

    bool isListed(const QString& origin) const;
    // The state that needs nobody's answer; Undecided when the user must be asked.
    Access settledAccessOf(const QString& origin) const;
    void onAnswered(const QString& origin, bool allowed);
    void finish(const QString& origin, Access access);

    Settings m_settings;
    QPointer<OriginQuestion> m_question;
    OriginDecisions* m_decisions = nullptr;
    QHash<QString, QList<Waiter>> m_waiting;
    QHash<QString, QTimer*> m_waitTimers;
};
