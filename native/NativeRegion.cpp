#include "native/NativeRegion.h"

#include <algorithm>
#include <cmath>

namespace
{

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
    default:
        return inFirst;
    }
}

} // namespace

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
    const int x1 = std::max(left, right);
    const int y0 = std::min(top, bottom);
    const int y1 = std::max(top, bottom);
    const double radiusX = std::min(std::abs(ellipseWidth), x1 - x0) / 2.0;
    const double radiusY = std::min(std::abs(ellipseHeight), y1 - y0) / 2.0;
    if (radiusX <= 0.0 || radiusY <= 0.0)
        return rect(x0, y0, x1, y1);

    NativeRegion region;
    for (int y = y0; y < y1; ++y) {
        const double centreY = y + 0.5;
        double dy = 0.0;
        if (centreY < y0 + radiusY)
            dy = y0 + radiusY - centreY;
        else if (centreY > y1 - radiusY)
            dy = centreY - (y1 - radiusY);
        const double ratio = dy / radiusY;
        const double halfWidth = radiusX * std::sqrt(std::max(0.0, 1.0 - ratio * ratio));
        // Pixel x is inside when its centre x + 0.5 lies within the corner ellipses' reach.
        const int first = static_cast<int>(std::ceil(x0 + radiusX - halfWidth - 0.5));
        const int last = static_cast<int>(std::floor(x1 - radiusX + halfWidth - 0.5));
        if (first <= last)
            region.appendBand(y, y + 1, {Span{first, last + 1}});
    }
    return region;
}

NativeRegion NativeRegion::combine(const NativeRegion& first, const NativeRegion& second, int mode)
{
    if (mode == Native::RgnCopy)
        return first;
    std::vector<int> edges;
    for (const NativeRegion* region : {&first, &second}) {
        for (const Band& band : region->m_bands) {
            edges.push_back(band.top);
            edges.push_back(band.bottom);
        }
    }
    std::sort(edges.begin(), edges.end());
    edges.erase(std::unique(edges.begin(), edges.end()), edges.end());

    static const std::vector<Span> none;
    NativeRegion result;
    for (std::size_t i = 0; i + 1 < edges.size(); ++i) {
        const std::vector<Span>* a = first.spansAt(edges[i]);
        const std::vector<Span>* b = second.spansAt(edges[i]);
        result.appendBand(edges[i], edges[i + 1], combineSpans(a ? *a : none, b ? *b : none, mode));
    }
    return result;
}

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

    const auto covers = [](const std::vector<Span>& spans, int x) {
        return std::any_of(spans.begin(), spans.end(),
                           [x](const Span& span) { return span.left <= x && x < span.right; });
    };
    std::vector<Span> result;
    for (std::size_t i = 0; i + 1 < edges.size(); ++i) {
        if (!includedBy(mode, covers(first, edges[i]), covers(second, edges[i])))
            continue;
        if (!result.empty() && result.back().right == edges[i])
            result.back().right = edges[i + 1];
        else
            result.push_back(Span{edges[i], edges[i + 1]});
    }
    return result;
}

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
    spans.erase(std::remove_if(spans.begin(), spans.end(), [](const Span& s) { return s.left >= s.right; }),
                spans.end());
    if (top >= bottom || spans.empty())
        return;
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

NativeRect NativeRegion::bounds() const
{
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
