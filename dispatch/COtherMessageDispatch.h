#pragma once

#include <QObject>
#include <QString>

// Serves the other.* commands, which reach the USB device through the video library directly.
class COtherMessageDispatch : public QObject
{
    Q_OBJECT

public:
    COtherMessageDispatch();

    void dispatchMessage(QString message);

signals:
    void messageResponse(QString strUUID, QString message);
};
