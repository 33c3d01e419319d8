// Ending pipelines off the main loop: the process closes its X display once nothing is pending, so
// what a reaped pipeline's callbacks hold must be gone by then.
#include "mediaprocess/Reaper.h"

#include <QElapsedTimer>
#include <QTest>

#include <gst/gst.h>

#include <atomic>
#include <functional>
#include <memory>

using MediaProcess::ElementHandle;
using MediaProcess::Reaper;

namespace
{

constexpr int kWaitMs = 10000;

// Records how many pipelines were still pending when the last reference to it went.
struct Witness {
    const Reaper* reaper;
    std::atomic<int>* pendingWhenGone;
    ~Witness() { *pendingWhenGone = reaper->pending(); }
};

} // namespace

class TestReaper : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { gst_init(nullptr, nullptr); }
    void whatCallbacksHoldGoesWhilePending_data();
    void whatCallbacksHoldGoesWhilePending();
};

void TestReaper::whatCallbacksHoldGoesWhilePending_data()
{
    QTest::addColumn<bool>("heldByBefore");
    QTest::newRow("held by before") << true;
    QTest::newRow("held by after") << false;
}

void TestReaper::whatCallbacksHoldGoesWhilePending()
{
    QFETCH(bool, heldByBefore);
    Reaper reaper;
    std::atomic<int> pendingWhenGone{-1};
    // The reaper gets the only reference: one kept here could outlive the reaping thread.
    const auto holder = [&] {
        return std::function<void()>(
            [witness = std::make_shared<Witness>(Witness{&reaper, &pendingWhenGone})] {});
    };
    ElementHandle pipeline(GST_ELEMENT(gst_object_ref_sink(gst_pipeline_new(nullptr))));
    if (heldByBefore)
        reaper.reap(std::move(pipeline), holder(), {});
    else
        reaper.reap(std::move(pipeline), {}, holder());
    QElapsedTimer waited;
    waited.start();
    while ((reaper.pending() > 0 || pendingWhenGone < 0) && waited.elapsed() < kWaitMs)
        QTest::qWait(10);
    QCOMPARE(reaper.pending(), 0);
    QCOMPARE(pendingWhenGone.load(), 1);
}

QTEST_GUILESS_MAIN(TestReaper)
#include "tst_reaper.moc"
