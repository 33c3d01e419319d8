#pragma once

#include <QObject>
#include <QString>

class WindowMessageDispatch;
class VideoMessageDispatch;
class COtherMessageDispatch;

// Routes each command text by its module to one of the three module dispatchers, and relays
// their replies and events through messageResponse.
class MessageDispatch : public QObject
{
    Q_OBJECT

public:
    MessageDispatch();
    ~MessageDispatch() override;

    void dispatchMessage(QString message);
    // Ends the page session of uuid: its plug-in window goes, without a reply.
    void closeSession(QString uuid);

    QString connectReply(QString uuid);
    QString connectFailReply(QString uuid);

signals:
    void messageResponse(QString strUUID, QString message);

private:
    WindowMessageDispatch* m_pWindowDispatch = nullptr;
    VideoMessageDispatch* m_pVideoDispatch = nullptr;
    COtherMessageDispatch* m_pOtherDispatch = nullptr;
};
