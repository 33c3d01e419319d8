#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

// Serves the other.* commands, which reach the USB device through the video library directly.
class COtherMessageDispatch : public QObject
{
    Q_OBJECT

public:
    COtherMessageDispatch();

    // The methods of the other module, from the command table.
    static QStringList methods();

    void dispatchMessage(QString message);

signals:
    void messageResponse(QString strUUID, QString message);
};
