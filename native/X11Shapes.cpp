/*
 * Keeps GDI-like region handles in m_regions and each window's region in m_windowRegions; apply()
 * turns a window's state into its X bounding shape. Zero-sized windows are listed in m_zeroSized,
 * resized to 1×1 and given an empty shape, which overrides any region. A later real size brings
 * back the region or removes the shape. Without the SHAPE extension the regions are still kept,
 * but apply() sends nothing.
 */
#include "native/X11Shapes.h"

#include "native/X11Connection.h"
#include "native/X11ErrorTrap.h"

#include <X11/Xlib.h>
#include <X11/extensions/shape.h>

#include <algorithm>
#include <climits>
#include <optional>
#include <vector>

namespace
{

short clampShort(int value)
{
    // X rectangles carry 16-bit coordinates and sizes, so out-of-range values are pinned instead
    // of wrapping; e.g. 40000 becomes 32767.
    return static_cast<short>(std::clamp(value, SHRT_MIN, SHRT_MAX));
}

unsigned short clampUnsignedShort(int value)
{
    return static_cast<unsigned short>(std::clamp(value, 0, USHRT_MAX));
}

} // namespace

X11Shapes::X11Shapes(X11Connection& connection)
    : m_connection(connection)
{
    int eventBase = 0;
    int errorBase = 0;
    m_hasShape = XShapeQueryExtension(connection.display(), &eventBase, &errorBase);
}

X11Shapes::Hrgn X11Shapes::createRect(int left, int top, int right, int bottom)
{
    // Handles only ever increase from 1, leaving 0 free to mean no region.
    const Hrgn handle = m_nextRegion++;
    m_regions.emplace(handle, NativeRegion::rect(left, top, right, bottom));
    return handle;
}

X11Shapes::Hrgn X11Shapes::createRoundRect(int left, int top, int right, int bottom, int ellipseWidth,
                                           int ellipseHeight)
{
    const Hrgn handle = m_nextRegion++;
    m_regions.emplace(handle, NativeRegion::roundRect(left, top, right, bottom, ellipseWidth, ellipseHeight));
    return handle;
}

int X11Shapes::combine(Hrgn destination, Hrgn source1, Hrgn source2, int mode)
{
    const auto dest = m_regions.find(destination);
    const auto first = m_regions.find(source1);
    const auto second = m_regions.find(source2);
    if (dest == m_regions.end() || first == m_regions.end() || mode < Native::RgnAnd ||
        mode > Native::RgnCopy) {
        return Native::RgnError;
    }
    // RgnCopy reads only source1, so source2 may be missing for it.
    if (mode != Native::RgnCopy && second == m_regions.end()) {
        return Native::RgnError;
    }
    const NativeRegion& other = mode == Native::RgnCopy ? first->second : second->second;
    dest->second = NativeRegion::combine(first->second, other, mode);
    return dest->second.kind();
}

bool X11Shapes::remove(Hrgn region)
{
    return m_regions.erase(region) != 0;
}

int X11Shapes::copyWindowRegion(Hwnd window, Hrgn region)
{
    const auto target = m_regions.find(region);
    const auto shape = m_windowRegions.find(window);
    if (target == m_regions.end() || shape == m_windowRegions.end()) {
        return Native::RgnError;
    }
    target->second = shape->second;
    return target->second.kind();
}

bool X11Shapes::setWindowRegion(Hwnd window, Hrgn region)
{
    const auto previous = m_windowRegions.find(window);
    // The old shape is set aside so an X error can put it back.
    std::optional<NativeRegion> kept;
    if (previous != m_windowRegions.end()) {
        kept = previous->second;
        m_windowRegions.erase(previous);
    }
    if (region) {
        // The region is copied into the window map; its handle is erased only after the shape has
        // been applied without error.
        m_windowRegions[window] = m_regions[region];
    }
    X11ErrorTrap trap(m_connection);
    apply(window);
    // ok() syncs with the server, so a failed shape request is known before the region is
    // consumed.
    if (!trap.ok()) {
        m_windowRegions.erase(window);
        if (kept) {
            m_windowRegions[window] = *kept;
        }
        return false;
    }
    // With region 0 this erases nothing.
    m_regions.erase(region);
    return true;
}

void X11Shapes::resize(Hwnd window, int width, int height)
{
    Display* display = m_connection.display();
    if (width <= 0 || height <= 0) {
        // The zero size is recorded first, so apply() sets an empty shape over the one-pixel
        // window.
        m_zeroSized.insert(window);
        XResizeWindow(display, window, 1, 1);
        apply(window);
        return;
    }
    XResizeWindow(display, window, static_cast<unsigned>(width), static_cast<unsigned>(height));
    // Only a window leaving the zero-sized state needs its shape recomputed.
    if (m_zeroSized.erase(window)) {
        apply(window);
    }
}

void X11Shapes::sizedByToolkit(Hwnd window)
{
    if (m_zeroSized.erase(window)) {
        X11ErrorTrap trap(m_connection);
        apply(window);
        // The outcome does not change anything here; ok() only makes any error from the shape
        // request known before returning.
        trap.ok();
    }
}

void X11Shapes::forget(Hwnd window)
{
    m_windowRegions.erase(window);
    m_zeroSized.erase(window);
}

void X11Shapes::apply(Hwnd window)
{
    if (!m_hasShape) {
        return;
    }
    Display* display = m_connection.display();
    if (m_zeroSized.count(window)) {
        // Zero rectangles with ShapeSet give an empty bounding shape, which hides the one pixel.
        XShapeCombineRectangles(display, window, ShapeBounding, 0, 0, nullptr, 0, ShapeSet, Unsorted);
        return;
    }
    const auto shape = m_windowRegions.find(window);
    if (shape == m_windowRegions.end()) {
        // Mask None removes the bounding shape, so the window is plain rectangular again.
        XShapeCombineMask(display, window, ShapeBounding, 0, 0, None, ShapeSet);
        return;
    }
    std::vector<XRectangle> rectangles;
    for (const NativeRect& rect : shape->second.rects()) {
        rectangles.push_back(XRectangle{clampShort(rect.left), clampShort(rect.top),
                                        clampUnsignedShort(rect.width()), clampUnsignedShort(rect.height())});
    }
    // YXBanded declares the rectangles sorted in bands by y and then x; the order rects() yields
    // must keep to that.
    XShapeCombineRectangles(display, window, ShapeBounding, 0, 0, rectangles.data(),
                            static_cast<int>(rectangles.size()), ShapeSet, YXBanded);
}
