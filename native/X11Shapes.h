#pragma once

#include "native/NativeDesktop.h"
#include "native/NativeRegion.h"

#include <map>
#include <set>

class X11Connection;

// GDI-style regions and the bounding shapes they give windows. Regions are kept here as NativeRegion; a
// window's region becomes its X shape. A window sized 0 by 0 cannot exist in X11: it keeps one pixel
// and an empty shape until it gets a real size again.
class X11Shapes
{
public:
    using Hwnd = Native::Hwnd;
    using Hrgn = Native::Hrgn;

    explicit X11Shapes(X11Connection& connection);

    Hrgn createRect(int left, int top, int right, int bottom);
    Hrgn createRoundRect(int left, int top, int right, int bottom, int ellipseWidth, int ellipseHeight);
    int combine(Hrgn destination, Hrgn source1, Hrgn source2, int mode);
    bool remove(Hrgn region);
    // Copies the window's region into region: its kind, or Native::RgnError when either is missing.
    int copyWindowRegion(Hwnd window, Hrgn region);
    // Hands the region (0: none) to the window as its shape. On success the window owns the region; on
    // an X error the caller keeps it and the window keeps what it had.
    bool setWindowRegion(Hwnd window, Hrgn region);
    bool hasRegion(Hrgn region) const { return m_regions.count(region) != 0; }

    bool isZeroSized(Hwnd window) const { return m_zeroSized.count(window) != 0; }
    // Sizes the window; 0 by 0 keeps one pixel and shows none of it.
    void resize(Hwnd window, int width, int height);
    // The toolkit gave the window a real size: its own shape comes back.
    void sizedByToolkit(Hwnd window);
    // Forgets the window's shape (the window is gone or no longer ours).
    void forget(Hwnd window);

private:
    void apply(Hwnd window);

    X11Connection& m_connection;
    bool m_hasShape = false;
    std::map<Hrgn, NativeRegion> m_regions;
    std::map<Hwnd, NativeRegion> m_windowRegions;
    std::set<Hwnd> m_zeroSized;
    Hrgn m_nextRegion = 1;
};
