#pragma once

#include "dispatch/Command.h"
#include "dispatch/MessageKind.h"

#include <QObject>
#include <QString>
#include <QStringList>

// Serves the other.* commands, which reach the USB device through the video library directly.
class OtherMessageDispatch : public QObject
{
    Q_OBJECT

public:
    explicit OtherMessageDispatch(QObject* parent = nullptr);

    // The methods of the other module, from the command table.
    static QStringList methods();

    // False when the command is dropped: it will never be answered.
    bool dispatchCommand(const Command& command);

signals:
    void messageResponse(const QString& uuid, const QString& message, MessageKind kind);
};
