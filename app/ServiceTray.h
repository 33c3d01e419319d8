#pragma once

#include <QObject>
#include <QString>

#include <memory>

class QAction;
class QMenu;
class QSystemTrayIcon;
class QTimer;

// The service's icon in the desktop's system tray: its tooltip and menu show the port and the
// connected pages, the menu opens the list of sites ("Sites…"), the log file and quits. Without a tray there
// is no icon and no message; a tray that appears later (a panel started after the service) gets the icon
// then.
class ServiceTray : public QObject
{
    Q_OBJECT
    // Test seam: reaches the icon and its menu.
    friend class ServiceTrayInspector;

public:
    static constexpr int kTrayRecheckMs = 2000;

    ServiceTray(quint16 port, const QString& logFilePath, QObject* parent = nullptr,
                int trayRecheckMs = kTrayRecheckMs);
    ~ServiceTray() override;

    QString stateText() const;
    bool isShown() const;

public slots:
    void setConnectedPages(int count);

    // The menu entry that opens the list of sites, as pages quote it.
    static QString sitesEntryText();

signals:
    void sitesRequested();
    void quitRequested();

private slots:
    void showWhenTrayAvailable();
    void openLogFile();

private:
    void updateState();

    quint16 m_port;
    QString m_logFilePath;
    int m_connectedPages = 0;
    std::unique_ptr<QMenu> m_menu;
    // Declared after the menu it refers to, so that it goes first.
    std::unique_ptr<QSystemTrayIcon> m_trayIcon;
    QAction* m_stateAction = nullptr;
    QTimer* m_recheckTimer = nullptr;
};
