#pragma once

#include "native/NativeDesktop.h"

#include <vector>

// A set of pixels kept as horizontal bands of disjoint spans, the way GDI stores regions: exact for
// rectangles and for the stair-stepped corners of rounded rectangles.
class NativeRegion
{
public:
    NativeRegion() = default;

    // Corners in any order; right and bottom exclusive. A zero width or height gives an empty region.
    static NativeRegion rect(int left, int top, int right, int bottom);
    // CreateRoundRectRgn: like GDI, the figure leaves out the last column and row of the rectangle
    // (right - 1, bottom - 1); its corner ellipses, ellipseWidth wide and ellipseHeight high, are clamped
    // to the figure's size, and below 2 pixels the figure is a plain rectangle. The arcs are rasterised
    // with the midpoint ellipse algorithm on radii of half the ellipse size. A zero width or height gives
    // an empty region.
    static NativeRegion roundRect(int left, int top, int right, int bottom, int ellipseWidth,
                                  int ellipseHeight);
    // Native::RgnAnd / RgnOr / RgnXor / RgnDiff / RgnCopy (the second operand unused).
    static NativeRegion combine(const NativeRegion& first, const NativeRegion& second, int mode);

    bool isEmpty() const { return m_bands.empty(); }
    // Native::NullRegion, SimpleRegion (one rectangle) or ComplexRegion.
    int kind() const;
    bool contains(int x, int y) const;
    // The region as disjoint rectangles, top to bottom, left to right.
    std::vector<NativeRect> rects() const;
    NativeRect bounds() const;

    bool operator==(const NativeRegion& other) const;
    bool operator!=(const NativeRegion& other) const { return !(*this == other); }

private:
    struct Span {
        int left;
        int right;
        bool operator==(const Span& other) const { return left == other.left && right == other.right; }
    };
    struct Band {
        int top;
        int bottom;
        std::vector<Span> spans;
    };

    // For each height 0..radiusY above the centre, the widest x of the quarter ellipse's outline.
    static std::vector<int> quarterEllipseReach(int radiusX, int radiusY);
    static std::vector<Span> combineSpans(const std::vector<Span>& first, const std::vector<Span>& second,
                                          int mode);
    const std::vector<Span>* spansAt(int y) const;
    void appendBand(int top, int bottom, std::vector<Span> spans);

    std::vector<Band> m_bands;
};
