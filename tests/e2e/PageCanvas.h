#pragma once

#include <QColor>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QPointF>

class BrowserFixture;

// What a page-mode test reads of pagemode.html, the page that runs the built page client: the colours
// its canvas shows at fractions of the element, its counters, and the events it heard.
class PageCanvas
{
public:
    // Decoded video is a little off its source colour.
    static constexpr int kTolerance = 48;

    PageCanvas(BrowserFixture& fixture, int replyMs, int pollMs);

    // Gives the page a step and waits for its report of that kind (PageServer::takeReport).
    QJsonObject report(const QString& kind, const QJsonObject& step);
    QJsonObject attach(const QJsonObject& options);
    QJsonObject counters();
    // Video frames that reached the page's socket, of all cells.
    int videoFrames();
    // Waits until the points of the element show the colours, as the page reads its canvas.
    bool waitForColours(const QList<QPointF>& points, const QList<QColor>& colours, int timeoutMs);
    // Which of the colours the point shows first, -1 when none in timeoutMs.
    int waitForColourAmong(const QPointF& point, const QList<QColor>& colours, int timeoutMs);

    // The stream event of that kind anywhere in what the page reported, as the page got it.
    static QJsonObject findEvent(const QJsonValue& value, const QString& kind);
    // The stream events of that kind among the page's reports, from the first'th report on.
    QList<QJsonObject> events(const QString& kind, int first = 0) const;
    static bool near(const QJsonValue& seen, const QColor& colour);
    static QJsonArray pointsArray(const QList<QPointF>& points);

private:
    QJsonArray colours(const QList<QPointF>& points);
    void explainFailure(const QJsonArray& seen);

    BrowserFixture& m_fixture;
    const int m_replyMs;
    const int m_pollMs;
};
