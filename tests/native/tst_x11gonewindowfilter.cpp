/*
 * Checks how X11GoneWindowFilter handles window ids recorded with remember(). Its
 * nativeEventFilter() should swallow an xcb error only when the type is "xcb_generic_event_t", the
 * error is a Window or Drawable error, and the resource id was remembered. Everything else should
 * pass through. The remembered set is capped at kMaxGoneWindows, and the oldest id is dropped
 * first.
 */
#include "native/X11GoneWindowFilter.h"

#include <QtTest>

#include <xcb/xcb.h>

namespace
{

// Core X11 protocol error codes. Only the Window and Drawable errors count as errors about a gone
// window.
constexpr uint8_t kBadWindow = 3;
constexpr uint8_t kBadMatch = 8;
constexpr uint8_t kBadDrawable = 9;

// Builds a zeroed error whose response_type is 0, which is how xcb marks an error. It returns
// whether the filter swallowed it.
bool filtered(X11GoneWindowFilter& filter, uint8_t code, uint32_t window,
              const QByteArray& type = "xcb_generic_event_t")
{
    xcb_generic_error_t error{};
    error.response_type = 0;
    error.error_code = code;
    error.resource_id = window;
    long result = 0;
    return filter.nativeEventFilter(type, &error, &result);
}

} // namespace

class TestX11GoneWindowFilter : public QObject
{
    Q_OBJECT

private slots:
    void dropsOnlyErrorsAboutGoneWindows_data();
    void dropsOnlyErrorsAboutGoneWindows();
    void eventsPassThrough();
    void forgetsTheOldestPastItsBound();
};

// Only the first two rows are dropped. A third row has the right code but an id that was never
// remembered. A fourth has a remembered id but a BadMatch code.
void TestX11GoneWindowFilter::dropsOnlyErrorsAboutGoneWindows_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<uint>("window");
    QTest::addColumn<bool>("dropped");

    QTest::newRow("BadWindow, gone") << int(kBadWindow) << 0x600006u << true;
    QTest::newRow("BadDrawable, gone") << int(kBadDrawable) << 0x600006u << true;
    QTest::newRow("BadWindow, another window") << int(kBadWindow) << 0x600010u << false;
    QTest::newRow("BadMatch, gone") << int(kBadMatch) << 0x600006u << false;
}

void TestX11GoneWindowFilter::dropsOnlyErrorsAboutGoneWindows()
{
    QFETCH(int, code);
    QFETCH(uint, window);
    QFETCH(bool, dropped);
    X11GoneWindowFilter filter;
    filter.remember(0x600006);
    QCOMPARE(filtered(filter, static_cast<uint8_t>(code), window), dropped);
}

// An Expose event passes even though its window was remembered. A matching error passes when the
// type string names another platform.
void TestX11GoneWindowFilter::eventsPassThrough()
{
    X11GoneWindowFilter filter;
    filter.remember(0x600006);
    xcb_generic_event_t event{};
    event.response_type = XCB_EXPOSE;
    long result = 0;
    QVERIFY(!filter.nativeEventFilter("xcb_generic_event_t", &event, &result));
    QVERIFY(!filtered(filter, kBadWindow, 0x600006, "windows_generic_MSG"));
}

// Fills the set to exactly its bound with ids 1 to kMaxGoneWindows.
void TestX11GoneWindowFilter::forgetsTheOldestPastItsBound()
{
    X11GoneWindowFilter filter;
    for (uint32_t window = 1; window <= uint32_t(X11GoneWindowFilter::kMaxGoneWindows); ++window)
        filter.remember(window);
    QVERIFY(filter.isGone(1));
    // Remembering 1 again must not refresh it. Adding 1000 then evicts 1 as the oldest entry,
    // while 2 stays.
    filter.remember(1);
    filter.remember(1000);
    QVERIFY(!filter.isGone(1));
    QVERIFY(filter.isGone(2));
    QVERIFY(filter.isGone(1000));
}

QTEST_GUILESS_MAIN(TestX11GoneWindowFilter)
#include "tst_x11gonewindowfilter.moc"
