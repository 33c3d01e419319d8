#pragma once

#include "native/NativeDesktop.h"
#include "windows/BrowserMotion.h"
#include "windows/PageMouse.h"

#include <QJsonObject>
#include <QPointF>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QWidget>

class VideoCommand;
class WebClientComponents;

// One plug-in window: a frameless native window embedded in the page's browser window (a native
// child) or laid over it (a top-level window kept directly above it). It keeps the requested
// rectangle in the browser's client coordinates and owns the window's video component. Every native
// call goes to the desktop it was made on, which outlives it.
class WindowControl : public QWidget
{
    Q_OBJECT
    // Test seam: reads the native handles and the tracking state.
    friend class WindowControlInspector;

public:
    using Hwnd = Native::Hwnd;

    // Where the plug-in window lives, which decides how it is placed and stacked.
    enum class Mode {
        // A native child of the browser window, placed in its client coordinates.
        Embedded,
        // Embedded, and hidden because its browser window went; shown again once re-attached.
        Orphaned,
        // A top-level window kept directly above the browser window, placed in screen coordinates.
        LaidOver,
        // Laid over a browser that fills its monitor, and made topmost for it.
        LaidOverTopMost,
        // Laid over, and hidden because its browser window went; shown again over the next one.
        LaidOverOrphaned,
        // An embedded window out of the browser while its video fills the screen.
        FullScreen,
        // No native window: the video goes to the page, which draws it in its own elements.
        Page,
    };

    // What initPlugin found; the numbers are the codes a page reads in the createWnd reply.
    enum class InitResult { Ok = 0, NoComponents = 5000, NoBrowser = 5001 };

    explicit WindowControl(NativeDesktop& desktop, QWidget* parent = nullptr);
    ~WindowControl() override;

    // Creates the components and finds the browser window.
    InitResult initPlugin(const QString& uuid, const QString& className, bool embed, const QString& parentWnd,
                          bool clientUsed);
    // Creates the components for a window whose video goes to the page: no native window, no browser
    // search, no tracking. The widgets are never on screen but shown, so that they get resize and mouse
    // events. False when the components were not created.
    bool initInPage(const QString& uuid, const QRect& rect);
    bool isInPage() const { return m_mode == Mode::Page; }
    // The page's mouse at `at`, fractions 0..1 of the window's rectangle (clamped), given to the
    // widgets of the video as a user's mouse would give it.
    void pageInput(const QPointF& at, PageMouse::Action action, Qt::MouseButton button = Qt::LeftButton);
    void setWndColor(const QString& background, const QString& subBackground, const QString& border,
                     const QString& selectBorder);
    // Places the window at the rectangle in the browser's client coordinates; a window in the page only
    // records the rectangle and takes its size.
    void placeWindow(int x, int y, int width, int height);
    bool isVideoFullScreen() const;

    // Browser window tracking and embedding.
    void attachToBrowser(const QString& uuid, const QString& classHint);
    void updateParentWnd();
    // Moves the window to the browser window that shows its page now, when that is another one (the
    // page's tab went to another window, or its window closed). Only for a window found by its page's title.
    void followPage();
    // Hidden because its browser window went, waiting for a window that shows its page.
    bool isOrphaned() const { return m_mode == Mode::Orphaned || m_mode == Mode::LaidOverOrphaned; }
    // The page's hideWnd: hidden, and kept hidden when a browser window takes it again.
    void hideForPage();
    // For the page's showWnd: true when the window has no browser window (it is gone, or none was
    // found), and the window is then shown once a window shows its page; shown now, it would stand
    // alone on the desktop.
    bool showsWithNextBrowser();
    void followBrowser();
    void trackForeground();
    void checkBrowserMove();
    void updateZOrder(bool force);
    void browserActivate();

    // Cuts, repairs and covers.
    // Places the window and, when it is shown, hides and shows its native window once.
    void setWndGeometry(int left, int top, int width, int height);

    void cuttingPartWindow(int left, int top, int width, int height, int round);
    void repairPartWindow(int left, int top, int width, int height, int round);
    void setWndCover(const QString& position, int size);
    void layoutVideo();

    // Video commands that belong to full screen, the selection and teardown.
    QString fullScreen(const QJsonObject& request);
    QString setFullScreenCapability(const QJsonObject& request);
    QString stopAll(const QJsonObject& request);
    void setWindowSelected(const QJsonObject& request);
    void destroyedWnd();

    // A chooser command needs no registered window: it opens the library's chooser on behalf of a
    // temporary plug-in window, never shown, that sits right below the taskbar while the user chooses.
    static QString openChooser(NativeDesktop& desktop, const VideoCommand& command,
                               const QJsonObject& request);

    WebClientComponents* components() const { return m_components; }
    Hwnd parentHwnd() const { return m_parentWindow; }
    Mode mode() const { return m_mode; }
    // Embedded in the browser window, or out of it only for the video's full screen.
    bool isEmbed() const;
    QRect pluginRect() const { return m_pluginRect; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    bool nativeEvent(const QByteArray& eventType, void* message, long* result) override;

private slots:
    void onQuitedFullScreen();

private:
    // Gives the widget a new native window after the old one was destroyed with its browser window.
    void renewNativeWindow();
    NativeDesktop& desktop() const { return m_desktop; }
    // Finds the taskbars and gives the widget its native window on the desktop.
    void prepareNativeWindow();
    void adoptNativeWindow();
    void placeInPage(const QRect& rect);
    void connectComponents();
    // The browser window was destroyed under an embedded window.
    void onParentDestroyed();
    // The browser window of a laid-over window is gone or off screen: hidden until a window shows the
    // page again.
    void orphanLaidOver();
    // Back to the mode the window had before it was orphaned.
    void endOrphaned();
    bool showsPage(Hwnd hwnd);
    // The first visible top-level window that shows the page, or 0.
    Hwnd findPageBrowser();
    void moveToBrowser(Hwnd browser);
    // One step of the top-level window enumeration; false once the browser window is found.
    bool enumWindowsProc(Hwnd hwnd);
    Hwnd matchBrowserWindow(Hwnd hwnd, const QString& uuid, const QString& classHint);
    void findRenderHwnd();
    void findD3dHwnd();
    bool setBrowserPrev();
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
    bool isLaidOver() const { return m_mode == Mode::LaidOver || m_mode == Mode::LaidOverTopMost; }

    NativeDesktop& m_desktop;
    Hwnd m_renderWindow = 0;
    Hwnd m_d3dWindow = 0;
    Hwnd m_parentWindow = 0;
    Hwnd m_trayWindow = 0;
    Hwnd m_secondaryTrayWindow = 0;
    Hwnd m_nativeWindow = 0;
    QRect m_pluginRect;
    int m_coverLeft = 0;
    int m_coverTop = 0;
    int m_coverRight = 0;
    int m_coverBottom = 0;
    WebClientComponents* m_components = nullptr;
    QString m_uuid;
    QString m_className;
    Mode m_mode = Mode::Embedded;
    BrowserMotion m_browserMotion;
    bool m_parentGiven = false;
    // The browser window was found by the page's uuid in its title, and is found again by it.
    bool m_findsBrowserByTitle = false;
    NativePoint m_lastParentPosition;
    bool m_needTopMost = false;
    // Where the page placed the window while it was out for full screen.
    QRect m_rectBeforeFullScreen;
    QString m_backgroundColor;
    QString m_subBackgroundColor;
    QString m_borderColor;
    QString m_selectBorderColor;
    PageMouse m_pageMouse;
};
