#include "video/WebClientComponents.h"

#include "video/BridgeReply.h"
#include "video/MainWindow.h"
#include "video/VideoControl.h"
#include "video/VideoEventHandlers.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace
{

// One row holding one cell.
QJsonDocument singleCellLayout()
{
    return QJsonDocument(QJsonArray{QJsonArray{QJsonObject()}});
}

} // namespace

WebClientComponents::WebClientComponents(QWidget* parent, QString name)
    : QObject(nullptr)
    , m_pMainWindow(new NEVER_USE_ME::MainWindow(parent))
{
    m_pMainWindow->setWindowFlags(Qt::FramelessWindowHint);
    m_pMainWindow->setAttribute(Qt::WA_QuitOnClose, false);
    m_pMainWindow->setAttribute(Qt::WA_DeleteOnClose, false);
    m_pMainWindow->setAttribute(Qt::WA_NoSystemBackground, true);
    m_pMainWindow->setAttribute(Qt::WA_OpaquePaintEvent, true);
    m_pMainWindow->setAutoFillBackground(false);

    VC_Release(VC_Initialize(m_pMainWindow));
    VideoEventHandlers::installAll();
    const QJsonDocument layout = singleCellLayout();
    VC_Release(VC_SetLayout(m_pMainWindow, &layout));

    using NEVER_USE_ME::MainWindow;
    connect(m_pMainWindow, &MainWindow::sigWindowSelected, this, &WebClientComponents::sigWindowSelected);
    connect(m_pMainWindow, &MainWindow::sigQuitedFullScreen, this, &WebClientComponents::sigQuitedFullScreen);
    connect(m_pMainWindow, &MainWindow::sigDrawEnd, this, &WebClientComponents::sigDrawEnd);
    connect(m_pMainWindow, &MainWindow::sigNetStreamEvent, this, &WebClientComponents::sigNetStreamEvent);
    connect(m_pMainWindow, &MainWindow::sigFisheyePTZEvent, this, &WebClientComponents::sigFisheyePTZEvent);
    connect(m_pMainWindow, &MainWindow::sigMouseEvent, this, &WebClientComponents::sigMouseEvent);
    connect(m_pMainWindow, &MainWindow::sigFullScreenChange, this, &WebClientComponents::sigFullScreenChange);
    connect(m_pMainWindow, &MainWindow::sigVoiceInfo, this, &WebClientComponents::sigVoiceInfo);
    connect(m_pMainWindow, &MainWindow::sigAudioInfoEvent, this, &WebClientComponents::sigAudioInfoEvent);
    connect(m_pMainWindow, &MainWindow::sigUploadAlarmInfo, this, &WebClientComponents::sigUploadAlarmInfo);

    m_pMainWindow->setObjectName(name);
}

WebClientComponents::~WebClientComponents()
{
    // A full-screen video widget has left its plug-in window, which no longer deletes it.
    if (m_pMainWindow && !m_pMainWindow->parent()) {
        delete m_pMainWindow.data();
    }
}

void WebClientComponents::resizeVideo(int x, int y, int width, int height)
{
    if (!isVideoFullScreen()) {
        m_pMainWindow->setGeometry(x, y, width, height);
    }
}

QRect WebClientComponents::videoGeometry() const
{
    return m_pMainWindow ? m_pMainWindow->geometry() : QRect();
}

bool WebClientComponents::isVideoFullScreen() const
{
    return m_pMainWindow && m_pMainWindow->isFullScreen();
}

QString WebClientComponents::fullScreen(const QJsonObject& request)
{
    const QJsonValue full = request.value(QStringLiteral("full"));
    const bool wantFull = full.isBool() ? full.toBool() : true;
    if (!wantFull || isVideoFullScreen()) {
        m_pMainWindow->setFullScreen(false);
    } else {
        m_pMainWindow->setFullScreen(true);
        m_pMainWindow->setFullScreenMode(NEVER_USE_ME::MainWindow::kModeWholeLayout);
    }
    return BridgeReply::skeletonText(request);
}

QString WebClientComponents::setFullScreenCapability(const QJsonObject& request)
{
    const QJsonValue mode = request.value(QStringLiteral("mode"));
    if (mode.isDouble()) {
        m_pMainWindow->setFullScreenEnabled(mode.toInt() != 0);
    }
    return BridgeReply::skeletonText(request);
}

QString WebClientComponents::stopAll(const QJsonObject& request)
{
    m_pMainWindow->setFullScreenPlain(false);
    return BridgeReply::fromResult(request, VC_StopRealPlayAll(m_pMainWindow));
}

void WebClientComponents::setWindowSelected(const QJsonObject& request)
{
    const QJsonDocument params(request);
    VC_Release(VC_SelectPlayWindow(m_pMainWindow, &params));
}

void WebClientComponents::destroyedWnd()
{
    VC_Release(VC_DestroyedWnd(m_pMainWindow));
}
