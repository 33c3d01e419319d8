/*
 * Qt tests for NativeRegion. They cover combining two rectangles under each mode, and the pixel
 * shape of round rectangles, including their corners and the last column and row that are left
 * out. They also cover zero and oversized corner ellipses, cutting a hole and repairing it back to
 * a single rectangle, and corners given in either order. Each data-driven test fills its rows in
 * the matching _data function and compares against the named column with QTEST.
 */
#include "native/NativeRegion.h"

#include <QtTest>

class TestNativeRegion : public QObject
{
    Q_OBJECT

private slots:
    void combineModes_data();
    void combineModes();
    void roundRectCorners_data();
    void roundRectCorners();
    void roundRectWithoutEllipseIsRectangle();
    void cutAndRepairRestoresWindow();
    void rectNormalisesCorners();
};

// Two overlapping rectangles, A = (0,0)-(10,10) and B = (5,5)-(15,15), probed in four places.
void TestNativeRegion::combineModes_data()
{
    // Each row gives the mode, the expected region kind and whether each probe is inside. The
    // probes are (2,2) in A only, (7,7) in both, (12,12) in B only and (12,2) in neither.
    QTest::addColumn<int>("mode");
    QTest::addColumn<int>("kind");
    QTest::addColumn<bool>("onlyA");
    QTest::addColumn<bool>("both");
    QTest::addColumn<bool>("onlyB");
    QTest::addColumn<bool>("neither");

    // Only the overlap (5,5)-(10,10) is left, a single rectangle, so the result is SimpleRegion.
    QTest::newRow("and") << Native::RgnAnd << Native::SimpleRegion << false << true << false << false;
    // The union of two offset squares needs several bands, so the result is ComplexRegion.
    QTest::newRow("or") << Native::RgnOr << Native::ComplexRegion << true << true << true << false;
    // Everything except the overlap is kept, so (7,7) drops out.
    QTest::newRow("xor") << Native::RgnXor << Native::ComplexRegion << true << false << true << false;
    // A minus B is an L shape: (2,2) stays, while (7,7) and (12,12) both go.
    QTest::newRow("diff") << Native::RgnDiff << Native::ComplexRegion << true << false << false << false;
    // Copy takes A alone and ignores B, leaving a plain rectangle.
    QTest::newRow("copy") << Native::RgnCopy << Native::SimpleRegion << true << true << false << false;
}

void TestNativeRegion::combineModes()
{
    QFETCH(int, mode);
    // Every row runs the same two rectangles through combine with its own mode.
    const NativeRegion result =
        NativeRegion::combine(NativeRegion::rect(0, 0, 10, 10), NativeRegion::rect(5, 5, 15, 15), mode);

    QTEST(result.kind(), "kind");
    QTEST(result.contains(2, 2), "onlyA");
    QTEST(result.contains(7, 7), "both");
    QTEST(result.contains(12, 12), "onlyB");
    // (12,2) lies right of A and above B, so no mode takes it in.
    QTEST(result.contains(12, 2), "neither");
    // Right and bottom edges are exclusive.
    QCOMPARE(result.contains(15, 15), false);
}

void TestNativeRegion::roundRectCorners_data()
{
    QTest::addColumn<int>("x");
    QTest::addColumn<int>("y");
    QTest::addColumn<bool>("inside");

    // (10,10)-(110,60) with 20 by 20 corner ellipses.
    QTest::newRow("top-left corner pixel") << 10 << 10 << false;
    // (12,12) is two pixels in from the corner on both axes, yet still outside the 20 by 20 arc.
    QTest::newRow("just outside the top-left arc") << 12 << 12 << false;
    QTest::newRow("inside the top-left arc") << 15 << 15 << true;
    QTest::newRow("top edge beside the arc") << 20 << 10 << true;
    QTest::newRow("left edge beside the arc") << 10 << 20 << true;
    // The far corner pixel is (109,59), not (110,60), because the right and bottom edges are
    // exclusive.
    QTest::newRow("bottom-right corner pixel") << 109 << 59 << false;
    QTest::newRow("inside the bottom-right arc") << 104 << 54 << true;
    QTest::newRow("top-right corner pixel") << 109 << 10 << false;
    QTest::newRow("bottom-left corner pixel") << 10 << 59 << false;
    QTest::newRow("centre") << 60 << 35 << true;
    QTest::newRow("right edge is exclusive") << 110 << 35 << false;
    // GDI leaves the rectangle's last column and row out of a round rectangle.
    QTest::newRow("last column left out") << 109 << 35 << false;
    QTest::newRow("column before it kept") << 108 << 35 << true;
    QTest::newRow("last row left out") << 60 << 59 << false;
    QTest::newRow("row before it kept") << 60 << 58 << true;
    // Arc rows of the midpoint rasterisation: row 10 starts 7 pixels in, row 11 five.
    QTest::newRow("first row ends of the arc") << 17 << 10 << true;
    QTest::newRow("just before the first row") << 16 << 10 << false;
    QTest::newRow("second row starts") << 15 << 11 << true;
    // The bottom-right arc at row 58 ends where the top-left arc starts at row 11, mirrored: 110 -
    // 101 = 9 against 15 - 10 = 5 plus the column left out.
    QTest::newRow("bottom row mirrors the top") << 101 << 58 << true;
    QTest::newRow("beyond the bottom row's end") << 102 << 58 << false;
}

void TestNativeRegion::roundRectCorners()
{
    QFETCH(int, x);
    QFETCH(int, y);
    // Every row probes the same round rectangle, (10,10)-(110,60) with 20 by 20 corners.
    QTEST(NativeRegion::roundRect(10, 10, 110, 60, 20, 20).contains(x, y), "inside");
}

void TestNativeRegion::roundRectWithoutEllipseIsRectangle()
{
    // Without corner ellipses (or with ellipses narrower than 2) the figure is a plain rectangle, still
    // without its last column and row.
    QVERIFY(NativeRegion::roundRect(10, 10, 110, 60, 0, 0) == NativeRegion::rect(10, 10, 109, 59));
    QVERIFY(NativeRegion::roundRect(10, 10, 110, 60, 1, 40) == NativeRegion::rect(10, 10, 109, 59));
    // Zero width (left equals right) gives an empty region, whatever the ellipse.
    QVERIFY(NativeRegion::roundRect(10, 10, 10, 60, 20, 20).isEmpty());
    // An ellipse larger than the rectangle is clamped to it: a full ellipse, still without corners.
    const NativeRegion ellipse = NativeRegion::roundRect(0, 0, 40, 20, 400, 400);
    QVERIFY(ellipse.contains(20, 10));
    // (0,0) and (39,19) are the corner pixels of the 40 by 20 box, and the clamped ellipse leaves
    // both out.
    QVERIFY(!ellipse.contains(0, 0));
    QVERIFY(!ellipse.contains(39, 19));
}

void TestNativeRegion::cutAndRepairRestoresWindow()
{
    const NativeRegion window = NativeRegion::rect(0, 0, 400, 300);
    // A 16 by 16 rounded hole inside a 400 by 300 window.
    const NativeRegion hole = NativeRegion::roundRect(10, 10, 110, 60, 16, 16);
    // Cutting the hole out leaves a window with a hole in it, which needs several bands.
    const NativeRegion cut = NativeRegion::combine(window, hole, Native::RgnDiff);

    QCOMPARE(cut.kind(), Native::ComplexRegion);
    QVERIFY(!cut.contains(50, 30));
    QVERIFY(cut.contains(10, 10)); // the hole's rounded corner leaves the pixel
    QVERIFY(cut.contains(5, 5));
    // The hole lies inside the window, so the bounds stay the full window.
    QCOMPARE(cut.bounds(), (NativeRect{0, 0, 400, 300}));

    // The cut and the hole together cover the window exactly, so putting the hole back must give
    // the window again.
    const NativeRegion repaired = NativeRegion::combine(cut, hole, Native::RgnOr);
    QVERIFY(repaired == window);
    QCOMPARE(repaired.kind(), Native::SimpleRegion);
    // A single rectangle shows that the bands split by the hole were merged back.
    QCOMPARE(repaired.rects().size(), std::size_t(1));
}

void TestNativeRegion::rectNormalisesCorners()
{
    // Corners given in reverse are put in order: (10,20)-(0,0) is the same as (0,0)-(10,20).
    QVERIFY(NativeRegion::rect(10, 20, 0, 0) == NativeRegion::rect(0, 0, 10, 20));
    // Zero width gives NullRegion.
    QCOMPARE(NativeRegion::rect(5, 5, 5, 50).kind(), Native::NullRegion);
    // Squares that do not touch intersect to an empty region.
    QVERIFY(NativeRegion::combine(NativeRegion::rect(0, 0, 10, 10), NativeRegion::rect(20, 20, 30, 30),
                                  Native::RgnAnd)
                .isEmpty());
}

// Runs the tests with a core application only, as no window is shown; the moc file provides the
// slots' meta data.
QTEST_GUILESS_MAIN(TestNativeRegion)
#include "tst_nativeregion.moc"
