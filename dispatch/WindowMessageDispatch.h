#pragma once

#include "dispatch/Command.h"
#include "dispatch/MessageKind.h"

#include <QObject>
#include <QString>
#include <QStringList>

class WindowControlManager;

// Serves the window.* commands through the window registry.
class WindowMessageDispatch : public QObject
{
    Q_OBJECT

public:
    explicit WindowMessageDispatch(WindowControlManager& windows, QObject* parent = nullptr);

    // The methods of the window module, from the command table.
    static QStringList methods();

    // False when the command is dropped: it will never be answered.
    bool dispatchCommand(const Command& command);
    void closeSession(const QString& uuid);

signals:
    void messageResponse(const QString& uuid, const QString& message, MessageKind kind);

private:
    WindowControlManager& m_windows;
};
