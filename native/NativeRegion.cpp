/*
 * Builds pixel regions from rectangles and rounded rectangles, combines two regions with the GDI
 * set operations, and reads a region back as rectangles, a kind, bounds or a point test. A region
 * is filled only through appendBand, which drops empty spans and empty bands and merges a band
 * into the one above when they touch and hold the same spans. combine cuts both regions into
 * horizontal slices at every band edge, and combineSpans cuts each slice at every span edge,
 * deciding each piece with includedBy. Every builder here appends bands from top to bottom, which
 * bounds relies on.
 */
#include "native/NativeRegion.h"

#include <algorithm>
#include <cstdlib>

namespace
{

// Decides one piece of a combination from whether it lies in the first operand and in the second.
bool includedBy(int mode, bool inFirst, bool inSecond)
{
    switch (mode) {
    case Native::RgnAnd:
        return inFirst && inSecond;
    case Native::RgnOr:
        return inFirst || inSecond;
    case Native::RgnXor:
        return inFirst != inSecond;
    case Native::RgnDiff:
        return inFirst && !inSecond;
    // Any other mode keeps the first operand; combine returns before reaching here for RgnCopy.
    default:
        return inFirst;
    }
}

} // namespace

// Orders the corners first, so rect(10, 5, 2, 1) gives one band from row 1 to 5 holding the span
// 2..10; a zero-width span is then dropped by appendBand.
NativeRegion NativeRegion::rect(int left, int top, int right, int bottom)
{
    NativeRegion region;
    region.appendBand(std::min(top, bottom), std::max(top, bottom),
                      {Span{std::min(left, right), std::max(left, right)}});
    return region;
}

NativeRegion NativeRegion::roundRect(int left, int top, int right, int bottom, int ellipseWidth,
                                     int ellipseHeight)
{
    const int x0 = std::min(left, right);
    const int y0 = std::min(top, bottom);
    if (x0 == std::max(left, right) || y0 == std::max(top, bottom))
        return NativeRegion();
    // GDI leaves the last column and row out of the figure.
    const int x1 = std::max(left, right) - 1;
    const int y1 = std::max(top, bottom) - 1;
    // Taking abs and clamping to the figure's size turns a negative or oversized ellipse into a
    // usable one.
    const int width = std::min(std::abs(ellipseWidth), x1 - x0);
    const int height = std::min(std::abs(ellipseHeight), y1 - y0);
    if (width < 2 || height < 2)
        return rect(x0, y0, x1, y1);

    // For roundRect(0, 0, 10, 10, 4, 4): x1 = y1 = 9, both radii are 2 and reach is {2, 2, 1}, so
    // rows 0 and 8 get the span 1..8 and rows 1 to 7 the span 0..9, which appendBand stores as
    // three bands.
    const int radiusX = width / 2;
    const int radiusY = height / 2;
    const std::vector<int> reach = quarterEllipseReach(radiusX, radiusY);
    NativeRegion region;
    for (int y = y0; y < y1; ++y) {
        // Distance to the nearer of the top row and the last row, so the bottom corners mirror the
        // top ones.
        const int fromEdge = std::min(y - y0, y1 - 1 - y);
        // How many rows above the ellipse's centre line this row lies; 0 or less is a straight
        // side with no inset. As fromEdge is at least 0, rise never exceeds radiusY, the last
        // index of reach.
        const int rise = radiusY - fromEdge;
        const int inset = rise >= 1 ? radiusX - reach[static_cast<std::size_t>(rise)] : 0;
        region.appendBand(y, y + 1, {Span{x0 + inset, x1 - inset}});
    }
    return region;
}

// Walks the outline from (0, radiusY) rightwards while its slope is shallow, then downwards to y =
// 0, so every index from 0 to radiusY gets marked. For radii 2 and 2 it visits (0,2), (1,2),
// (2,1), (2,0), giving reach {2, 2, 1}.
std::vector<int> NativeRegion::quarterEllipseReach(int radiusX, int radiusY)
{
    // Midpoint ellipse algorithm in integers; the second part's decision value is kept four times over.
    const long long a2 = static_cast<long long>(radiusX) * radiusX;
    const long long b2 = static_cast<long long>(radiusY) * radiusY;
    std::vector<int> reach(static_cast<std::size_t>(radiusY) + 1, 0);
    // The first part can visit several points on one row; keeping the largest x gives that row's
    // outer edge.
    const auto mark = [&reach](long long x, long long y) {
        int& value = reach[static_cast<std::size_t>(y)];
        value = std::max(value, static_cast<int>(x));
    };
    long long x = 0;
    long long y = radiusY;
    // Starting value for the first part, where each step moves one column along x.
    long long decision = b2 - a2 * radiusY + a2 / 4;
    // The first part runs while the outline is flatter than a slope of 1.
    while (b2 * x < a2 * y) {
        mark(x, y);
        ++x;
        if (decision <= 0) {
            decision += 2 * b2 * x + b2;
        } else {
            --y;
            decision += 2 * b2 * x - 2 * a2 * y + b2;
        }
    }
    decision = b2 * (2 * x + 1) * (2 * x + 1) + 4 * a2 * (y - 1) * (y - 1) - 4 * a2 * b2;
    // The second part steps one row at a time down to y = 0, covering the rows the first part
    // left.
    while (y >= 0) {
        mark(x, y);
        --y;
        if (decision >= 0) {
            decision += 4 * (a2 - 2 * a2 * y);
        } else {
            ++x;
            decision += 4 * (2 * b2 * x - 2 * a2 * y + a2);
        }
    }
    return reach;
}

// combine(rect(0,0,10,10), rect(5,5,15,15), RgnAnd) cuts at 0, 5, 10, 15; the slices 0..5 and
// 10..15 come out empty and are dropped, leaving one band 5..10 with the span 5..10.
NativeRegion NativeRegion::combine(const NativeRegion& first, const NativeRegion& second, int mode)
{
    if (mode == Native::RgnCopy)
        return first;
    // Between two neighbouring edges neither operand changes, so one span list per operand
    // describes the whole slice.
    std::vector<int> edges;
    for (const NativeRegion* region : {&first, &second}) {
        for (const Band& band : region->m_bands) {
            edges.push_back(band.top);
            edges.push_back(band.bottom);
        }
    }
    std::sort(edges.begin(), edges.end());
    edges.erase(std::unique(edges.begin(), edges.end()), edges.end());

    // The span list used when an operand has no band in a slice.
    static const std::vector<Span> none;
    NativeRegion result;
    for (std::size_t i = 0; i + 1 < edges.size(); ++i) {
        // Looked up at the slice's top row; spansAt scans linearly, so the pass costs slices times
        // bands.
        const std::vector<Span>* a = first.spansAt(edges[i]);
        const std::vector<Span>* b = second.spansAt(edges[i]);
        result.appendBand(edges[i], edges[i + 1], combineSpans(a ? *a : none, b ? *b : none, mode));
    }
    return result;
}

// With first [0,10) and second [5,15) under RgnXor, the edges 0, 5, 10, 15 give pieces in the
// first only, in both, and in the second only, so the result is [0,5) and [10,15).
std::vector<NativeRegion::Span> NativeRegion::combineSpans(const std::vector<Span>& first,
                                                           const std::vector<Span>& second, int mode)
{
    std::vector<int> edges;
    for (const std::vector<Span>* spans : {&first, &second}) {
        for (const Span& span : *spans) {
            edges.push_back(span.left);
            edges.push_back(span.right);
        }
    }
    std::sort(edges.begin(), edges.end());
    edges.erase(std::unique(edges.begin(), edges.end()), edges.end());

    // Each piece lies wholly inside or outside every span, so its left edge decides the whole
    // piece.
    const auto covers = [](const std::vector<Span>& spans, int x) {
        return std::any_of(spans.begin(), spans.end(),
                           [x](const Span& span) { return span.left <= x && x < span.right; });
    };
    std::vector<Span> result;
    for (std::size_t i = 0; i + 1 < edges.size(); ++i) {
        if (!includedBy(mode, covers(first, edges[i]), covers(second, edges[i])))
            continue;
        // Touching pieces join into one span, keeping spans maximal so equal rows give equal span
        // lists for appendBand's merge and for operator==.
        if (!result.empty() && result.back().right == edges[i])
            result.back().right = edges[i + 1];
        else
            result.push_back(Span{edges[i], edges[i + 1]});
    }
    return result;
}

// Linear scan for the band holding row y; null when the row lies outside every band.
const std::vector<NativeRegion::Span>* NativeRegion::spansAt(int y) const
{
    for (const Band& band : m_bands) {
        if (band.top <= y && y < band.bottom)
            return &band.spans;
    }
    return nullptr;
}

void NativeRegion::appendBand(int top, int bottom, std::vector<Span> spans)
{
    // Spans with left >= right, such as those of a zero-width rectangle, are dropped.
    spans.erase(std::remove_if(spans.begin(), spans.end(), [](const Span& s) { return s.left >= s.right; }),
                spans.end());
    // No band is ever stored without spans, which bounds relies on when it reads front() and
    // back().
    if (top >= bottom || spans.empty())
        return;
    // A band that continues the last one with identical spans extends it instead of adding a
    // second band.
    if (!m_bands.empty() && m_bands.back().bottom == top && m_bands.back().spans == spans) {
        m_bands.back().bottom = bottom;
        return;
    }
    m_bands.push_back(Band{top, bottom, std::move(spans)});
}

int NativeRegion::kind() const
{
    if (m_bands.empty())
        return Native::NullRegion;
    // One band with one span is exactly one rectangle, which the merging in appendBand makes of
    // any rectangle built here.
    if (m_bands.size() == 1 && m_bands.front().spans.size() == 1)
        return Native::SimpleRegion;
    return Native::ComplexRegion;
}

bool NativeRegion::contains(int x, int y) const
{
    const std::vector<Span>* spans = spansAt(y);
    return spans && std::any_of(spans->begin(), spans->end(),
                                [x](const Span& span) { return span.left <= x && x < span.right; });
}

std::vector<NativeRect> NativeRegion::rects() const
{
    std::vector<NativeRect> result;
    for (const Band& band : m_bands) {
        for (const Span& span : band.spans)
            result.push_back(NativeRect{span.left, band.top, span.right, band.bottom});
    }
    return result;
}

// Top comes from the first band and bottom from the last, as bands are appended top to bottom;
// left and right come from each band's first and last span, as spans are kept left to right.
NativeRect NativeRegion::bounds() const
{
    // An empty region gives a value-initialised NativeRect.
    if (m_bands.empty())
        return NativeRect{};
    NativeRect box{m_bands.front().spans.front().left, m_bands.front().top,
                   m_bands.front().spans.back().right, m_bands.back().bottom};
    for (const Band& band : m_bands) {
        box.left = std::min(box.left, band.spans.front().left);
        box.right = std::max(box.right, band.spans.back().right);
    }
    return box;
}

// Compares stored bands and spans one for one, relying on the merging in appendBand and
// combineSpans to make equal pixel sets store equal bands.
bool NativeRegion::operator==(const NativeRegion& other) const
{
    if (m_bands.size() != other.m_bands.size())
        return false;
    for (std::size_t i = 0; i < m_bands.size(); ++i) {
        const Band& a = m_bands[i];
        const Band& b = other.m_bands[i];
        if (a.top != b.top || a.bottom != b.bottom || a.spans != b.spans)
            return false;
    }
    return true;
}
