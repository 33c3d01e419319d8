/*
 * Reads the test page's canvas and events through the fixture's PageServer. Each query enqueues a
 * step and takes the page's matching report, so calls run one after another and each can block the
 * test for up to replyMs. The colour waits poll every pollMs until their deadline, then log what
 * was last seen, the counters and any client-error reports. Events are found by searching the
 * stored report JSON recursively, without asking the page again.
 */
#include "PageCanvas.h"

#include "BrowserFixture.h"

#include <QDeadlineTimer>
#include <QJsonDocument>
#include <QTest>

PageCanvas::PageCanvas(BrowserFixture& fixture, int replyMs, int pollMs)
    : m_fixture(fixture)
    , m_replyMs(replyMs)
    , m_pollMs(pollMs)
{
}

QJsonObject PageCanvas::report(const QString& kind, const QJsonObject& step)
{
    return m_fixture.pages().takeReport(kind, step, m_replyMs, m_pollMs);
}

QJsonObject PageCanvas::attach(const QJsonObject& options)
{
    return report(QStringLiteral("attached"), {{"op", "attach"}, {"options", options}});
}

QJsonObject PageCanvas::counters()
{
    return report(QStringLiteral("counters"), {{"op", "counters"}});
}

int PageCanvas::videoFrames()
{
    // A missing "media" or "video" member reads as 0, so an unanswered counters step also gives 0
    // frames.
    return counters().value("media").toObject().value("video").toInt();
}

QJsonArray PageCanvas::colours(const QList<QPointF>& points)
{
    // An empty array when no report comes within replyMs, which the waits treat as a mismatch.
    return report(QStringLiteral("colours"), {{"op", "colours"}, {"points", pointsArray(points)}})
        .value(QStringLiteral("colours"))
        .toArray();
}

bool PageCanvas::waitForColours(const QList<QPointF>& points, const QList<QColor>& colours, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    QJsonArray seen;
    // do-while, so the canvas is read at least once even when timeoutMs is 0.
    do {
        seen = this->colours(points);
        // The counts must match: a lost reply gives an empty array and fails here, and the loop
        // polls again.
        bool all = seen.size() == colours.size();
        for (int i = 0; all && i < colours.size(); ++i)
            all = near(seen.at(i), colours.at(i));
        if (all)
            return true;
        QTest::qWait(m_pollMs);
    } while (!deadline.hasExpired());
    explainFailure(seen);
    return false;
}

int PageCanvas::waitForColourAmong(const QPointF& point, const QList<QColor>& colours, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    QJsonArray seen;
    do {
        seen = this->colours({point});
        for (int i = 0; i < colours.size(); ++i) {
            // An empty seen makes at(0) undefined, which near rejects. When several colours match,
            // the earliest in the list wins.
            if (near(seen.at(0), colours.at(i)))
                return i;
        }
        QTest::qWait(m_pollMs);
    } while (!deadline.hasExpired());
    explainFailure(seen);
    return -1;
}

void PageCanvas::explainFailure(const QJsonArray& seen)
{
    qWarning().noquote() << "the canvas shows" << QJsonDocument(seen).toJson(QJsonDocument::Compact)
                         << "after" << QJsonDocument(counters()).toJson(QJsonDocument::Compact);
    for (const QJsonObject& report : m_fixture.pages().reports()) {
        if (report.value(QStringLiteral("kind")) == QJsonValue(QStringLiteral("client-error")))
            qWarning().noquote() << "page error:"
                                 << report.value(QStringLiteral("data")).toObject().value("message");
    }
}

QJsonObject PageCanvas::findEvent(const QJsonValue& value, const QString& kind)
{
    if (value.isObject()) {
        const QJsonObject object = value.toObject();
        // A matching object is returned before its own members are searched; otherwise the search
        // is depth-first, in the object's key order.
        if (object.value(QStringLiteral("event")).toString() == kind)
            return object;
        for (const QJsonValue& member : object) {
            const QJsonObject found = findEvent(member, kind);
            if (!found.isEmpty())
                return found;
        }
    } else if (value.isArray()) {
        for (const QJsonValue& member : value.toArray()) {
            const QJsonObject found = findEvent(member, kind);
            if (!found.isEmpty())
                return found;
        }
    }
    return QJsonObject();
}

QList<QJsonObject> PageCanvas::events(const QString& kind, int first) const
{
    QList<QJsonObject> found;
    const QList<QJsonObject>& reports = m_fixture.pages().reports();
    // A first at or past the report count gives an empty list.
    for (int index = first; index < reports.size(); ++index) {
        const QJsonObject event = findEvent(reports.at(index), kind);
        if (!event.isEmpty())
            found.append(event);
    }
    return found;
}

bool PageCanvas::near(const QJsonValue& seen, const QColor& colour)
{
    const QJsonArray rgb = seen.toArray();
    // Each channel must lie within kTolerance: seen [200, 10, 190] matches C000C0 (192, 0, 192),
    // since the differences are 8, 10 and 2.
    return rgb.size() == 3 && qAbs(rgb.at(0).toInt() - colour.red()) <= kTolerance &&
           qAbs(rgb.at(1).toInt() - colour.green()) <= kTolerance &&
           qAbs(rgb.at(2).toInt() - colour.blue()) <= kTolerance;
}

QJsonArray PageCanvas::pointsArray(const QList<QPointF>& points)
{
    QJsonArray array;
    for (const QPointF& point : points)
        array.append(QJsonArray{point.x(), point.y()});
    return array;
}
