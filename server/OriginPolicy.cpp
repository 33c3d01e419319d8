/*
 * Decides whether requests that carry an Origin may use the service. Static helpers check that an
 * origin has the form browsers send and match it against the configured entries. settledAccessOf
 * walks the mode, the list, any remembered verdict and whether someone can be asked, in that
 * order; accessOf adds the Asking state on top. decide answers at once when that walk settles the
 * case; otherwise it parks the callback under the origin, asks once per origin and starts a timer.
 * The user's answer, setDecision and the timeout all end in finish, which releases every waiter
 * and emits accessChanged.
 */
#include "server/OriginPolicy.h"

#include "server/OriginQuestion.h"
#include "server/ServerLog.h"

#include <QDebug>
#include <QTimer>

namespace
{

// An entry or origin split into its parts; port stays -1 when none was written or the text after
// the colon was not a number.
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
    // A colon counts as the port separator only after the last ']', so "[::1]" keeps its colons in
    // the host while "[::1]:80" yields port 80; a non-numeric tail stays part of the host.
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
    // Needs one to five digits after the colon: ":8080" passes, while ":" and ":123456" do not.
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
    // The pattern "*.example.com" compares its tail ".example.com": "a.example.com" matches, while
    // "example.com" itself fails both the length test and the suffix test.
    if (pattern.startsWith(QLatin1String("*.")))
        return host.size() > pattern.size() - 1 && host.endsWith(pattern.mid(1));
    return pattern == host;
}

bool isSchemeChar(QChar c, bool first)
{
    // Only ASCII letters count, so any other letter makes a scheme or host malformed.
    const bool letter =
        (c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('A') && c <= QLatin1Char('Z'));
    if (first)
        return letter;
    return letter || (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('+') ||
           c == QLatin1Char('-') || c == QLatin1Char('.');
}

bool isLabelChar(QChar c)
{
    // Host labels take letters, digits, '-' and '_' but neither '+' nor '.', since '.' separates
    // labels.
    return isSchemeChar(c, true) || (c >= QLatin1Char('0') && c <= QLatin1Char('9')) ||
           c == QLatin1Char('-') || c == QLatin1Char('_');
}

bool isWellFormedScheme(const QString& scheme)
{
    if (scheme.isEmpty())
        return false;
    for (int i = 0; i < scheme.size(); ++i) {
        if (!isSchemeChar(scheme.at(i), i == 0))
            return false;
    }
    return true;
}

// Dot-separated labels of letters, digits, '-' and '_'; none empty.
bool isWellFormedHostName(const QString& host)
{
    if (host.isEmpty())
        return false;
    // Splitting "a..b" or "a.b." yields an empty label, and that refuses the host.
    for (const QStringRef& label : host.splitRef(QLatin1Char('.'))) {
        if (label.isEmpty())
            return false;
        for (const QChar c : label) {
            if (!isLabelChar(c))
                return false;
        }
    }
    return true;
}

// "[" hex digits, ':' and '.' "]".
bool isWellFormedIpv6(const QString& host)
{
    if (host.size() < 4 || !host.startsWith(QLatin1Char('[')) || !host.endsWith(QLatin1Char(']')))
        return false;
    // Only the text between the brackets is checked, for hex digits, ':' and '.'; the minimum size
    // of 4 means at least two characters inside the brackets.
    for (const QChar c : host.midRef(1, host.size() - 2)) {
        const bool hexDigit = (c >= QLatin1Char('0') && c <= QLatin1Char('9')) ||
                              (c.toLower() >= QLatin1Char('a') && c.toLower() <= QLatin1Char('f'));
        if (!hexDigit && c != QLatin1Char(':') && c != QLatin1Char('.'))
            return false;
    }
    return true;
}

bool isWellFormedPort(const QString& port)
{
    constexpr int kMaxPortDigits = 5;
    // At most five digits are allowed before conversion, so toInt cannot overflow; "65535" passes,
    // while "65536" and "" fail.
    if (port.isEmpty() || port.size() > kMaxPortDigits)
        return false;
    for (const QChar c : port) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    }
    constexpr int kMaxPort = 65535;
    return port.toInt() <= kMaxPort;
}

} // namespace

OriginPolicy::OriginPolicy(const Settings& settings, OriginQuestion* question, OriginDecisions* decisions,
                           QObject* parent)
    : QObject(parent)
    , m_settings(settings)
    , m_question(question)
    , m_decisions(decisions)
{
    // Without a question object no answer can ever arrive, and settledAccessOf then yields
    // NobodyToAsk in ask mode.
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
    // A bracketed IPv6 host may be followed only by a port suffix: "[::1]:8080" reduces to
    // "[::1]", while "[::1]x" or an unclosed bracket is not loopback.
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
    // The first colon must start a port suffix, so "localhost:80" passes and an IPv6 address
    // without brackets fails.
    const int colon = name.indexOf(':');
    if (colon >= 0) {
        if (!isPortSuffix(name.mid(colon)))
            return false;
        name = name.left(colon);
    }
    return name == "127.0.0.1" || name == "localhost";
}

bool OriginPolicy::isWellFormedOrigin(const QString& origin)
{
    const int schemeEnd = origin.indexOf(QLatin1String("://"));
    if (schemeEnd < 0 || !isWellFormedScheme(origin.left(schemeEnd)))
        return false;
    const QString authority = origin.mid(schemeEnd + 3);
    QString host = authority;
    // The port colon is searched for after the last ']', or from the start when there is none, so
    // colons inside an IPv6 literal are left to isWellFormedIpv6.
    const int portColon = authority.indexOf(QLatin1Char(':'), authority.lastIndexOf(QLatin1Char(']')) + 1);
    if (portColon >= 0) {
        if (!isWellFormedPort(authority.mid(portColon + 1)))
            return false;
        host = authority.left(portColon);
    }
    return host.startsWith(QLatin1Char('[')) ? isWellFormedIpv6(host) : isWellFormedHostName(host);
}

bool OriginPolicy::entryMatches(const QString& entry, const QString& origin)
{
    if (!isWellFormedOrigin(origin))
        return false;
    // A case-insensitive match of the whole entry settles the common case before any parsing.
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

QByteArray OriginPolicy::codeOf(Access access)
{
    // BadOrigin, and any value outside the cases listed, falls through to "bad-origin".
    switch (access) {
    case Access::Allowed:
        return QByteArrayLiteral("allowed");
    case Access::Asking:
        return QByteArrayLiteral("asking");
    case Access::Undecided:
        return QByteArrayLiteral("undecided");
    case Access::Denied:
        return QByteArrayLiteral("denied");
    case Access::NotListed:
        return QByteArrayLiteral("not-listed");
    case Access::NobodyToAsk:
        return QByteArrayLiteral("nobody-to-ask");
    case Access::NoAnswer:
        return QByteArrayLiteral("no-answer");
    case Access::BadOrigin:
        break;
    }
    return QByteArrayLiteral("bad-origin");
}

OriginPolicy::Access OriginPolicy::accessOf(const QString& origin) const
{
    const Access settled = settledAccessOf(origin);
    // Asking replaces only Undecided, and only while the origin still has waiters parked.
    if (settled == Access::Undecided && m_waiting.contains(origin))
        return Access::Asking;
    return settled;
}

OriginPolicy::Access OriginPolicy::settledAccessOf(const QString& origin) const
{
    if (!isWellFormedOrigin(origin))
        return Access::BadOrigin;
    // In ask mode a listed origin is allowed without looking at stored verdicts, and list mode
    // never looks at them at all.
    if (m_settings.mode == Mode::Any || isListed(origin))
        return Access::Allowed;
    if (m_settings.mode == Mode::List)
        return Access::NotListed;
    // Without a decisions store every origin reads as Unknown here, so it goes on to be asked.
    const OriginDecisions::Verdict verdict =
        m_decisions ? m_decisions->verdictOf(origin) : OriginDecisions::Verdict::Unknown;
    if (verdict != OriginDecisions::Verdict::Unknown)
        return verdict == OriginDecisions::Verdict::Allowed ? Access::Allowed : Access::Denied;
    // Undecided comes back only when a question object exists and can ask, which decide relies on
    // when it calls m_question->ask.
    if (!m_question || !m_question->canAsk())
        return Access::NobodyToAsk;
    return Access::Undecided;
}

void OriginPolicy::decide(const QString& origin, QObject* context, const std::function<void(Access)>& done)
{
    const Access settled = settledAccessOf(origin);
    if (settled == Access::BadOrigin)
        qCDebug(lcServer).noquote() << "origin refused, not a well-formed origin:" << origin;
    else if (settled == Access::NobodyToAsk)
        qCDebug(lcServer).noquote() << "origin refused, nobody to ask:" << origin;
    // Every settled state, Allowed or a refusal, is reported synchronously, before decide returns.
    if (settled != Access::Undecided) {
        done(settled);
        return;
    }
    auto waiting = m_waiting.find(origin);
    // A further request from an origin already being asked joins its waiters, so the user sees one
    // question per origin.
    if (waiting != m_waiting.end()) {
        waiting->append({context, done});
        return;
    }
    // The cap counts distinct origins, not requests: with four origins open a fifth gets NoAnswer
    // at once, while more requests from those four still queue.
    if (m_waiting.size() >= kMaxOpenQuestions) {
        qCDebug(lcServer).noquote() << "origin refused, too many questions open:" << origin;
        done(Access::NoAnswer);
        return;
    }
    m_waiting.insert(origin, {{context, done}});
    // The timer is parented to the policy and removed in finish; on timeout it withdraws the
    // question, so no late answer follows, and then refuses every waiter.
    auto* timer = new QTimer(this);
    timer->setSingleShot(true);
    connect(timer, &QTimer::timeout, this, [this, origin] {
        qCDebug(lcServer).noquote() << "origin refused, no answer in time:" << origin;
        if (m_question)
            m_question->withdraw(origin);
        finish(origin, Access::NoAnswer);
    });
    m_waitTimers.insert(origin, timer);
    timer->start(m_settings.questionWaitMs);
    m_question->ask(origin);
    // Emitted after the waiter is stored, so a listener that calls accessOf sees Asking.
    emit accessChanged(origin);
}

void OriginPolicy::setDecision(const QString& origin, bool allowed)
{
    // The verdict is stored before finishing, so accessOf already reports it when finish emits
    // accessChanged.
    if (m_decisions)
        m_decisions->remember(origin, allowed);
    if (m_waiting.contains(origin)) {
        // The open question is withdrawn first, because the user has decided elsewhere and no
        // answered() should follow.
        if (m_question)
            m_question->withdraw(origin);
        finish(origin, allowed ? Access::Allowed : Access::Denied);
        return;
    }
    emit accessChanged(origin);
}

void OriginPolicy::forget(const QString& origin)
{
    // Open questions are left as they are; only the stored verdict is removed.
    if (m_decisions)
        m_decisions->forget(origin);
    emit accessChanged(origin);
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
    // Answers for origins no longer waiting, for example after a timeout or setDecision, are
    // ignored and not remembered.
    if (!m_waiting.contains(origin))
        return;
    if (m_decisions)
        m_decisions->remember(origin, allowed);
    finish(origin, allowed ? Access::Allowed : Access::Denied);
}

void OriginPolicy::finish(const QString& origin, Access access)
{
    // deleteLater is used rather than delete, because finish can run inside this same timer's
    // timeout slot.
    if (QTimer* timer = m_waitTimers.take(origin))
        timer->deleteLater();
    // Waiters are taken out before any callback runs, so a callback that calls decide for the same
    // origin starts a new question instead of joining this list.
    const QList<Waiter> waiters = m_waiting.take(origin);
    for (const Waiter& waiter : waiters) {
        // A waiter whose context object was destroyed in the meantime is skipped, because its
        // QPointer has become null.
        if (waiter.context)
            waiter.done(access);
    }
    emit accessChanged(origin);
}
