/*
 * Builds the tray icon and its menu once in the constructor. updateState keeps the first, disabled
 * entry and the tooltip equal to stateText. The icon is shown only when a system tray exists:
 * never on offscreen and minimal platforms, and elsewhere at once or at the first timer check
 * every trayRecheckMs that finds a tray.
 */
#include "app/ServiceTray.h"

#include <QDesktopServices>
#include <QGuiApplication>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QUrl>

namespace
{

constexpr int kIconSize = 64;

// Drawn here, so that the icon needs no image plug-in or resource file.
QIcon serviceIcon()
{
    QPixmap pixmap(kIconSize, kIconSize);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0x1f, 0x4e, 0x8c));
    // A rounded rectangle inset 2 pixels at the sides and 8 at top and bottom of the 64-pixel
    // square, with a white triangle on it.
    painter.drawRoundedRect(QRectF(2, 8, kIconSize - 4, kIconSize - 16), 8, 8);
    painter.setBrush(Qt::white);
    const QPointF play[] = {{24, 20}, {24, 44}, {46, 32}};
    painter.drawPolygon(play, 3);
    return QIcon(pixmap);
}

// Platforms on which a tray can never appear.
bool platformWithoutTray()
{
    const QString platform = QGuiApplication::platformName();
    return platform == QLatin1String("offscreen") || platform == QLatin1String("minimal");
}

} // namespace

ServiceTray::ServiceTray(quint16 port, const QString& logFilePath, QObject* parent, int trayRecheckMs)
    : QObject(parent)
    , m_port(port)
    , m_logFilePath(logFilePath)
    , m_menu(std::make_unique<QMenu>())
{
    m_stateAction = m_menu->addAction(QString());
    // Disabled, the entry only shows the state and cannot be chosen.
    m_stateAction->setEnabled(false);
    m_menu->addSeparator();
    m_menu->addAction(sitesEntryText(), this, &ServiceTray::sitesRequested);
    QAction* openLog = m_menu->addAction(tr("Open log file"), this, &ServiceTray::openLogFile);
    // Without a log file there is nothing to open.
    openLog->setEnabled(!m_logFilePath.isEmpty());
    m_menu->addAction(tr("Quit"), this, &ServiceTray::quitRequested);

    m_trayIcon = std::make_unique<QSystemTrayIcon>(serviceIcon());
    m_trayIcon->setContextMenu(m_menu.get());
    updateState();

    // Returning before the timer exists is why showWhenTrayAvailable, which uses it, is only ever
    // called by the timer and the line below.
    if (platformWithoutTray())
        return;
    m_recheckTimer = new QTimer(this);
    m_recheckTimer->setInterval(trayRecheckMs);
    connect(m_recheckTimer, &QTimer::timeout, this, &ServiceTray::showWhenTrayAvailable);
    showWhenTrayAvailable();
}

ServiceTray::~ServiceTray() = default;

QString ServiceTray::sitesEntryText()
{
    return tr("Sites\u2026");
}

QString ServiceTray::stateText() const
{
    // Port 0 means no listening server; otherwise port 33686 with 3 pages reads "LocalService on
    // port 33686, connected pages: 3".
    if (m_port == 0)
        return tr("LocalService: not listening");
    return tr("LocalService on port %1, connected pages: %2").arg(m_port).arg(m_connectedPages);
}

bool ServiceTray::isShown() const
{
    return m_trayIcon->isVisible();
}

void ServiceTray::setConnectedPages(int count)
{
    m_connectedPages = count;
    updateState();
}

void ServiceTray::updateState()
{
    const QString text = stateText();
    m_stateAction->setText(text);
    m_trayIcon->setToolTip(text);
}

void ServiceTray::showWhenTrayAvailable()
{
    if (!QSystemTrayIcon::isSystemTrayAvailable()) {
        // A QTimer repeats by default, so the check runs again each interval until a tray shows
        // up.
        m_recheckTimer->start();
        return;
    }
    m_recheckTimer->stop();
    m_trayIcon->show();
}

void ServiceTray::openLogFile()
{
    // Hands the file to the desktop's default handler for its type.
    QDesktopServices::openUrl(QUrl::fromLocalFile(m_logFilePath));
}
