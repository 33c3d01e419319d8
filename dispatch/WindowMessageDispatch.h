#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

// Serves the window.* commands through the window registry and relays its selection event.
class WindowMessageDispatch : public QObject
{
    Q_OBJECT

public:
    WindowMessageDispatch();

    // The methods of the window module, from the command table.
    static QStringList methods();

    void dispatchMessage(QString message);
    void closeSession(QString uuid);

signals:
    void messageResponse(QString strUUID, QString message);

public slots:
    void onMessageProcess(QString strResponse);
};
