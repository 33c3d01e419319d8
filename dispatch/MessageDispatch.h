#pragma once

#include "dispatch/Command.h"
#include "dispatch/MessageKind.h"

#include <QObject>
#include <QString>

class WindowMessageDispatch;
class VideoMessageDispatch;
class COtherMessageDispatch;

// Routes each command by its module to one of the three module dispatchers, and relays
// their replies and events through messageResponse.
class MessageDispatch : public QObject
{
    Q_OBJECT

public:
    MessageDispatch();
    ~MessageDispatch() override;

    // False when the command is dropped: it will never be answered.
    bool dispatchCommand(const Command& command);
    void dispatchMessage(QString message);
    // Ends the page session of uuid: its plug-in window goes, without a reply.
    void closeSession(QString uuid);

    QString connectReply(QString uuid);
    QString connectFailReply(QString uuid);

signals:
    void messageResponse(QString strUUID, QString message, MessageKind kind);

private:
    WindowMessageDispatch* m_pWindowDispatch = nullptr;
    VideoMessageDispatch* m_pVideoDispatch = nullptr;
    COtherMessageDispatch* m_pOtherDispatch = nullptr;
};
