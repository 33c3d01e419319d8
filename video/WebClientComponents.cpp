/*
 * Sets up one video widget for the library and forwards window-level commands to it. The
 * constructor creates the widget under the plug-in window, initialises the library for it,
 * installs the event handlers and gives it a one-cell layout, then names it with the uuid. Results
 * of initialisation, layout, selection, window destruction and page output are released here. The
 * destructor deletes the widget only when it has no parent, as while full screen.
 */
#include "video/WebClientComponents.h"

#include "video/BridgeReply.h"
#include "video/VideoControl.h"
#include "video/VideoEventHandlers.h"
#include "video/VideoWidget.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace
{

// One row holding one cell.
QJsonDocument singleCellLayout()
{
    // Produces an array of rows, each row an array of cell objects: here [[{}]].
    return QJsonDocument(QJsonArray{QJsonArray{QJsonObject()}});
}

// The library's result as an object (empty for none); the result is released.
QJsonObject takeResult(QJsonDocument* result)
{
    // The object is taken by value before the release. A null result gives an empty object.
    QJsonObject object = result ? result->object() : QJsonObject();
    VC_Release(result);
    return object;
}

} // namespace

// The widget belongs to the plug-in window through its QWidget parent, not to this object.
WebClientComponents::WebClientComponents(NativeDesktop& desktop, QWidget* parent, const QString& name)
    : QObject(nullptr)
    , m_videoWidget(new VideoWidget(desktop, parent))
{
    m_videoWidget->setWindowFlags(Qt::FramelessWindowHint);
    m_videoWidget->setAttribute(Qt::WA_QuitOnClose, false);
    m_videoWidget->setAttribute(Qt::WA_DeleteOnClose, false);
    m_videoWidget->setAttribute(Qt::WA_NoSystemBackground, true);
    m_videoWidget->setAttribute(Qt::WA_OpaquePaintEvent, true);
    m_videoWidget->setAutoFillBackground(false);

    VC_Release(VC_Initialize(m_videoWidget));
    VideoEventHandlers::installAll();
    const QJsonDocument layout = singleCellLayout();
    VC_Release(VC_SetLayout(m_videoWidget, &layout));

    connect(m_videoWidget, &VideoWidget::sigQuitedFullScreen, this,
            &WebClientComponents::sigQuitedFullScreen);

    m_videoWidget->setObjectName(name);
}

WebClientComponents::~WebClientComponents()
{
    // A full-screen video widget has left its plug-in window, which no longer deletes it.
    if (m_videoWidget && !m_videoWidget->parent()) {
        delete m_videoWidget.data();
    }
}

void WebClientComponents::resizeVideo(int x, int y, int width, int height)
{
    // While full screen the widget has no parent, so page coordinates would not apply to it.
    if (!isVideoFullScreen()) {
        m_videoWidget->setGeometry(x, y, width, height);
    }
}

QRect WebClientComponents::videoGeometry() const
{
    return m_videoWidget ? m_videoWidget->geometry() : QRect();
}

bool WebClientComponents::isVideoFullScreen() const
{
    return m_videoWidget && m_videoWidget->isFullScreen();
}

QString WebClientComponents::fullScreen(const QJsonObject& request)
{
    const QJsonValue full = request.value(QStringLiteral("full"));
    // A missing or non-boolean "full" counts as true. Any request while already full screen leaves
    // it: {"full": true} then exits.
    const bool wantFull = full.isBool() ? full.toBool() : true;
    if (!wantFull || isVideoFullScreen()) {
        m_videoWidget->setFullScreen(false);
    } else {
        m_videoWidget->setFullScreen(true);
        // In whole-layout mode, later double clicks flip between one sub-window and all of them
        // without leaving full screen.
        m_videoWidget->setFullScreenMode(VideoWidget::kModeWholeLayout);
    }
    return BridgeReply::skeletonText(request);
}

QString WebClientComponents::setFullScreenCapability(const QJsonObject& request)
{
    const QJsonValue mode = request.value(QStringLiteral("mode"));
    // Only a number is read. 0 disables full screen and any other whole number enables it; 0.5
    // becomes 0 and disables it.
    if (mode.isDouble()) {
        m_videoWidget->setFullScreenEnabled(mode.toInt() != 0);
    }
    return BridgeReply::skeletonText(request);
}

QString WebClientComponents::stopAll(const QJsonObject& request)
{
    // Full screen is left without foreground hand-over before the library stops all playback.
    m_videoWidget->setFullScreenPlain(false);
    return BridgeReply::fromResult(request, VC_StopRealPlayAll(m_videoWidget));
}

void WebClientComponents::setWindowSelected(const QJsonObject& request)
{
    const QJsonDocument params(request);
    VC_Release(VC_SelectPlayWindow(m_videoWidget, &params));
}

void WebClientComponents::destroyedWnd()
{
    VC_Release(VC_DestroyedWnd(m_videoWidget));
}

QJsonObject WebClientComponents::setPageOutput(const QJsonObject& params)
{
    const QJsonDocument document(params);
    return takeResult(VC_SetPageOutput(m_videoWidget, &document));
}

QJsonObject WebClientComponents::queryPageOutput()
{
    const QJsonDocument query(QJsonObject{{"query", true}});
    // A null widget with {"query": true} asks the library, not tied to any window.
    return takeResult(VC_SetPageOutput(nullptr, &query));
}
