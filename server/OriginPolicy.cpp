#include "server/OriginPolicy.h"

#include "server/OriginQuestion.h"
#include "server/ServerLog.h"

#include <QDebug>
#include <QTimer>

namespace
{

struct OriginParts {
    QString scheme;
    QString host;
    int port = -1;
};

// "scheme://host:port", the scheme and the port optional; the host as written (a pattern may
// start with "*.").
OriginParts partsOf(const QString& text)
{
    OriginParts parts;
    QString rest = text.trimmed().toLower();
    const int schemeEnd = rest.indexOf(QLatin1String("://"));
    if (schemeEnd >= 0) {
        parts.scheme = rest.left(schemeEnd);
        rest = rest.mid(schemeEnd + 3);
    }
    while (rest.endsWith(QLatin1Char('/')))
        rest.chop(1);
    const int colon = rest.lastIndexOf(QLatin1Char(':'));
    if (colon > rest.lastIndexOf(QLatin1Char(']'))) {
        bool numeric = false;
        const int port = rest.mid(colon + 1).toInt(&numeric);
        if (numeric) {
            parts.port = port;
            rest = rest.left(colon);
        }
    }
    parts.host = rest;
    return parts;
}

// ":" and a decimal port.
bool isPortSuffix(const QByteArray& text)
{
    if (text.size() < 2 || text.size() > 6 || text.at(0) != ':')
        return false;
    for (int i = 1; i < text.size(); ++i) {
        if (text.at(i) < '0' || text.at(i) > '9')
            return false;
    }
    return true;
}

bool hostMatches(const QString& pattern, const QString& host)
{
    if (pattern.startsWith(QLatin1String("*.")))
        return host.size() > pattern.size() - 1 && host.endsWith(pattern.mid(1));
    return pattern == host;
}

} // namespace

OriginPolicy::OriginPolicy(const Settings& settings, OriginQuestion* question, OriginDecisions* decisions,
                           QObject* parent)
    : QObject(parent)
    , m_settings(settings)
    , m_question(question)
    , m_decisions(decisions)
{
    if (m_question)
        connect(m_question, &OriginQuestion::answered, this, &OriginPolicy::onAnswered);
}

bool OriginPolicy::parseMode(const QString& text, Mode* mode)
{
    if (text == QLatin1String("ask"))
        *mode = Mode::Ask;
    else if (text == QLatin1String("list"))
        *mode = Mode::List;
    else if (text == QLatin1String("any"))
        *mode = Mode::Any;
    else
        return false;
    return true;
}

bool OriginPolicy::isLoopbackHost(const QByteArray& host)
{
    QByteArray name = host.trimmed().toLower();
    if (name.startsWith('[')) {
        const int close = name.indexOf(']');
        if (close < 0)
            return false;
        const QByteArray after = name.mid(close + 1);
        name = name.left(close + 1);
        if (!after.isEmpty() && !isPortSuffix(after))
            return false;
        return name == "[::1]";
    }
    const int colon = name.indexOf(':');
    if (colon >= 0) {
        if (!isPortSuffix(name.mid(colon)))
            return false;
        name = name.left(colon);
    }
    return name == "127.0.0.1" || name == "localhost";
}

bool OriginPolicy::entryMatches(const QString& entry, const QString& origin)
{
    if (entry.trimmed().compare(origin, Qt::CaseInsensitive) == 0)
        return true;
    const OriginParts wanted = partsOf(entry);
    const OriginParts given = partsOf(origin);
    if (wanted.host.isEmpty() || given.scheme.isEmpty())
        return false;
    if (!wanted.scheme.isEmpty() && wanted.scheme != given.scheme)
        return false;
    // An exact origin names its port, or means the scheme's default one; a host pattern takes any.
    const bool exactOrigin = !wanted.scheme.isEmpty() && !wanted.host.startsWith(QLatin1String("*."));
    if ((exactOrigin || wanted.port >= 0) && wanted.port != given.port)
        return false;
    return hostMatches(wanted.host, given.host);
}

void OriginPolicy::decide(const QString& origin, QObject* context, const std::function<void(bool)>& done)
{
    if (m_settings.mode == Mode::Any || isListed(origin)) {
        done(true);
        return;
    }
    if (m_settings.mode == Mode::List) {
        done(false);
        return;
    }
    const OriginDecisions::Verdict verdict =
        m_decisions ? m_decisions->verdictOf(origin) : OriginDecisions::Verdict::Unknown;
    if (verdict != OriginDecisions::Verdict::Unknown) {
        done(verdict == OriginDecisions::Verdict::Allowed);
        return;
    }
    // An opaque origin ("null": sandboxed frames, local files) says nothing a user could judge.
    if (partsOf(origin).scheme.isEmpty()) {
        qCDebug(lcServer).noquote() << "origin refused, not a web origin:" << origin;
        done(false);
        return;
    }
    auto waiting = m_waiting.find(origin);
    if (waiting != m_waiting.end()) {
        waiting->append({context, done});
        return;
    }
    if (!m_question || !m_question->canAsk()) {
        qCDebug(lcServer).noquote() << "origin refused, nobody to ask:" << origin;
        done(false);
        return;
    }
    if (m_waiting.size() >= kMaxOpenQuestions) {
        qCDebug(lcServer).noquote() << "origin refused, too many questions open:" << origin;
        done(false);
        return;
    }
    m_waiting.insert(origin, {{context, done}});
    auto* timer = new QTimer(this);
    timer->setSingleShot(true);
    connect(timer, &QTimer::timeout, this, [this, origin] {
        qCDebug(lcServer).noquote() << "origin refused, no answer in time:" << origin;
        m_question->withdraw(origin);
        finish(origin, false);
    });
    m_waitTimers.insert(origin, timer);
    timer->start(m_settings.questionWaitMs);
    m_question->ask(origin);
}

bool OriginPolicy::isListed(const QString& origin) const
{
    for (const QString& entry : m_settings.allowed) {
        if (entryMatches(entry, origin))
            return true;
    }
    return false;
}

void OriginPolicy::onAnswered(const QString& origin, bool allowed)
{
    if (!m_waiting.contains(origin))
        return;
    if (m_decisions)
        m_decisions->remember(origin, allowed);
    finish(origin, allowed);
}

void OriginPolicy::finish(const QString& origin, bool allowed)
{
    if (QTimer* timer = m_waitTimers.take(origin))
        timer->deleteLater();
    const QList<Waiter> waiters = m_waiting.take(origin);
    for (const Waiter& waiter : waiters) {
        if (waiter.context)
            waiter.done(allowed);
    }
}
