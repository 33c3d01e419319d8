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
// rectangle in the browser's client coordinates and owns the window's video component. Every native
// call goes to the desktop it was made on, which outlives it.
class WindowControl : public QWidget
{
    Q_OBJECT
    // Test seam: reads the native handles and the tracking state.
    friend class WindowControlInspector;

public:
    using Hwnd = Native::Hwnd;

    static constexpr int kResultOk = 0;
    static constexpr int kResultNoComponents = 5000;
    static constexpr int kResultNoBrowser = 5001;
    // Unchanged 100 ms ticks counted before a moved browser counts as settled (the sixth settles).
    static constexpr int kSettleTicks = 5;

    explicit WindowControl(NativeDesktop& desktop, QWidget* parent = nullptr);
    ~WindowControl() override;

    // Creates the components and finds the browser window; returns 0, 5000 or 5001.
    int initPlugin(const QString& uuid, const QString& className, bool embed, const QString& parentWnd,
                   bool clientUsed);
    void setWndColor(const QString& background, const QString& subBackground, const QString& border,
                     const QString& selectBorder);
    void placeWindow(int x, int y, int width, int height, bool resizeVideo);
    bool isVideoFullScreen() const;

    // Browser window tracking and embedding.
    void attachToBrowser(const QString& uuid, const QString& classHint);
    static bool enumWindowsProc(Hwnd hwnd, WindowControl* window);
    Hwnd matchBrowserWindow(Hwnd hwnd, const QString& uuid, const QString& classHint);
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
    void setWndCover(const QString& position, int size);
    void layoutVideo();

    // Video commands that belong to full screen, the selection and teardown.
    QString fullScreen(const QJsonObject& request);
    QString setFullScreenCapability(const QJsonObject& request);
    QString stopAll(const QJsonObject& request);
    void setWindowSelected(const QJsonObject& request);
    void destroyedWnd();

    // Hands a video command to the window's video component; the empty text when it has none.
    using VideoOperation = QString (WebClientComponents::*)(const QJsonObject&);
    QString forwardVideo(const char* method, VideoOperation operation, const QJsonObject& request);

    // The chooser commands need no registered window: each opens the library's chooser on behalf of a
    // temporary plug-in window, never shown, that sits right below the taskbar while the user chooses.
    static QString browseFilePath(NativeDesktop& desktop, const QJsonObject& request);
    static QString browseFilePathV2(NativeDesktop& desktop, const QJsonObject& request);

    // Writes the method's name to the debug log for the audio, alarm, engine and configuration
    // commands, whose library calls are the ones worth seeing in a field log.
    static void logForwarding(const char* method);

    WebClientComponents* components() const { return m_components; }
    Hwnd parentHwnd() const { return m_parentWindow; }
    bool isEmbed() const { return m_embed; }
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
    bool m_embed = true;
    bool m_topMostSet = false;
    int m_stillTicks = -1;
    bool m_browserMoving = false;
    NativeRect m_lastParentRect;
    bool m_parentChange = false;
    bool m_hiddenByParent = false;
    bool m_parentGiven = false;
    NativePoint m_lastParentPosition;
    bool m_needTopMost = false;
    // Out of the browser for the video's full screen; placements meanwhile go to m_rectBeforeFullScreen.
    bool m_fullScreenDetached = false;
    QRect m_rectBeforeFullScreen;
    QString m_backgroundColor;
    QString m_subBackgroundColor;
    QString m_borderColor;
    QString m_selectBorderColor;
};
