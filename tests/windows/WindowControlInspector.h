#pragma once

#include "windows/WindowControl.h"

#include <QRect>
#include <QStringList>

// Reads what a plug-in window keeps to itself: its native handles, the browser tracking state,
// the cover margins and the colours it was made with.
class WindowControlInspector
{
public:
    using Hwnd = WindowControl::Hwnd;

    explicit WindowControlInspector(const WindowControl* window)
        : m_window(*window)
    {
    }

    Hwnd nativeHandle() const { return m_window.m_nativeWindow; }
    Hwnd renderHwnd() const { return m_window.m_renderWindow; }
    Hwnd d3dHwnd() const { return m_window.m_d3dWindow; }
    bool isParentGiven() const { return m_window.m_parentGiven; }
    bool needTopMost() const { return m_window.m_needTopMost; }
    bool isBrowserMoving() const { return m_window.m_browserMotion.isMoving(); }
    QRect coverMargins() const
    {
        return QRect(m_window.m_coverLeft, m_window.m_coverTop, m_window.m_coverRight,
                     m_window.m_coverBottom);
    }
    QStringList colours() const
    {
        return {m_window.m_backgroundColor, m_window.m_subBackgroundColor, m_window.m_borderColor,
                m_window.m_selectBorderColor};
    }

private:
    const WindowControl& m_window;
};

inline WindowControlInspector inspect(const WindowControl* window)
{
    return WindowControlInspector(window);
}
