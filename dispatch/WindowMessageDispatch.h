#pragma once

#include <QObject>
#include <QString>

// Serves the window.* commands through the window registry and relays its selection event.
class WindowMessageDispatch : public QObject
{
    Q_OBJECT

public:
    WindowMessageDispatch();

    void dispatchMessage(QString message);
    void closeSession(QString uuid);

signals:
    void messageResponse(QString strUUID, QString message);

public slots:
    void onMessageProcess(QString strResponse);
};
