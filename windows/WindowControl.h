#pragma once

#include "native/NativeDesktop.h"

#include <QJsonObject>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QWidget>

class WebClientComponents;

// One plug-in window: a frameless native window embedded in the page's browser window (a native
// child) or laid over it (a top-level window kept directly above it). It keeps the requested
// rectangle in the browser's client coordinates and owns the window's video component.
class WindowControl : public QWidget
{
    Q_OBJECT

public:
    using Hwnd = Native::Hwnd;

    static constexpr int kResultOk = 0;
    static constexpr int kResultNoComponents = 5000;
    static constexpr int kResultNoBrowser = 5001;
    // Unchanged 100 ms ticks counted before a moved browser counts as settled (the sixth settles).
    static constexpr int kSettleTicks = 5;

    explicit WindowControl(QWidget* parent = nullptr);
    ~WindowControl() override;

    // Creates the components and finds the browser window; returns 0, 5000 or 5001.
    int initPlugin(QString uuid, QString className, bool embed, QString parentWnd, bool clientUsed);
    void setWndColor(QString background, QString subBackground, QString border, QString selectBorder);
    void placeWindow(int x, int y, int width, int height, bool resizeVideo);
    bool isVideoFullScreen() const;

    // Browser window tracking and embedding.
    void attachToBrowser(QString uuid, QString classHint);
    static bool enumWindowsProc(Hwnd hwnd, WindowControl* window);
    static Hwnd matchBrowserWindow(Hwnd hwnd, QString uuid, QString classHint);
    void findRenderHwnd();
    void findD3dHwnd();
    void updateParentWnd();
    void followBrowser();
    void trackForeground();
    void checkBrowserMove();
    void updateZOrder(bool force);
    bool setBrowserPrev();
    void browserActivate();
    // The browser window was destroyed under an embedded window.
    void onParentDestroyed();

    // Cuts, repairs and covers.
    // Places the window and, when it is shown, hides and shows its native window once.
    void setWndGeometry(int left, int top, int width, int height);

    void cuttingPartWindow(int left, int top, int width, int height, int round);
    void repairPartWindow(int left, int top, int width, int height, int round);
    void setWndCover(QString position, int size);
    void layoutVideo();

    // Video commands that belong to full screen, the selection and teardown.
    QString fullScreen(const QJsonObject& request);
    QString setFullScreenCapability(const QJsonObject& request);
    QString stopAll(const QJsonObject& request);
    void setWindowSelected(const QJsonObject& request);
    void destroyedWnd();

#include "windows/WindowControlVideoOps.inc"

    WebClientComponents* components() const
    {
        return m_pComponents;
    }
    Hwnd nativeHandle() const
    {
        return m_hWnd;
    }
    Hwnd parentHwnd() const
    {
        return m_hParentHwnd;
    }
    Hwnd renderHwnd() const
    {
        return m_hRenderHwnd;
    }
    Hwnd d3dHwnd() const
    {
        return m_hD3dHwnd;
    }
    QString uuid() const
    {
        return m_strUuid;
    }
    QString className() const
    {
        return m_strClassName;
    }
    bool isEmbed() const
    {
        return m_bEmbed;
    }
    bool isParentGiven() const
    {
        return m_bParentGiven;
    }
    bool isTopMostSet() const
    {
        return m_bTopMostSet;
    }
    bool needTopMost() const
    {
        return m_bNeedTopMost;
    }
    bool isParentChanged() const
    {
        return m_bParentChange;
    }
    bool isHiddenByParent() const
    {
        return m_bHiddenByParent;
    }
    bool isBrowserMoving() const
    {
        return m_bBrowserMoving;
    }
    QRect pluginRect() const
    {
        return m_rcPlugin;
    }
    QRect coverMargins() const
    {
        return QRect(m_iCoverLeft, m_iCoverTop, m_iCoverRight, m_iCoverBottom);
    }
    QStringList colours() const;

signals:
    void sigWindowSelected(QString strRet);
    void sigDrawEnd(QString strRet);
    void sigNetStreamEvent(QString strRet);
    void sigFisheyePTZEvent(QString strRet);
    void sigMouseEvent(QString strRet);
    void sigFullScreenChange(QString strRet);
    void sigVoiceInfo(QString strRet);
    void sigAudioInfoEvent(QString descriptor);
    void sigUploadAlarmInfo(QString descriptor);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    bool nativeEvent(const QByteArray& eventType, void* message, long* result) override;

private slots:
    void onQuitedFullScreen();

private:
    static NativeDesktop& desktop();
    void adoptNativeWindow();
    void connectComponents();
    void makeChildOf(Hwnd parent);
    void takeBrowser(Hwnd browser);
    void applyGeometry(const QRect& geometry);
    void fitVideo(int width, int height);
    void detachForFullScreen();
    void returnFromFullScreen();
    void resetRegion(int width, int height);
    void updateTaskbars(const NativeRect& rcParent, const NativeRect& rcRender);
    void restoreTaskbars();
    NativeRect renderRect();
    NativePoint browserClientOrigin();
    bool isChrome() const;

    Hwnd m_hRenderHwnd = 0;
    Hwnd m_hD3dHwnd = 0;
    Hwnd m_hParentHwnd = 0;
    Hwnd m_hTrayWnd = 0;
    Hwnd m_hSecondaryTrayWnd = 0;
    Hwnd m_hWnd = 0;
    QRect m_rcPlugin;
    int m_iCoverLeft = 0;
    int m_iCoverTop = 0;
    int m_iCoverRight = 0;
    int m_iCoverBottom = 0;
    WebClientComponents* m_pComponents = nullptr;
    QString m_strUuid;
    QString m_strClassName;
    bool m_bEmbed = true;
    bool m_bTopMostSet = false;
    int m_iStillTicks = -1;
    bool m_bBrowserMoving = false;
    NativeRect m_rcParentLast;
    bool m_bParentChange = false;
    bool m_bHiddenByParent = false;
    bool m_bParentGiven = false;
    NativePoint m_ptParentLast;
    bool m_bNeedTopMost = false;
    // Out of the browser for the video's full screen; placements meanwhile go to m_rcBeforeFullScreen.
    bool m_bFullScreenDetached = false;
    QRect m_rcBeforeFullScreen;
    QString m_strBackgroundColor;
    QString m_strSubBackgroundColor;
    QString m_strBorderColor;
    QString m_strSelectBorderColor;
};
