#pragma once

#include <QJsonObject>
#include <QObject>
#include <QString>
#include <functional>

// The point-list command: turns an SLF file into a list of points through the SLF library, on
// a thread-pool thread.
class SlfPointList
{
public:
    // Called once per command, on the receiver's thread, with the command's uuid and the reply text.
    using ReplyEmitter = std::function<void(const QString& uuid, const QString& message)>;

    // Starts the job for command (the parsed command object) on a pool thread and returns at
    // once; the caller keeps serving its events, including further commands. The reply comes
    // back as a queued call, dropped when receiver is gone by then.
    static void run(const QJsonObject& command, QObject* receiver, const ReplyEmitter& emitReply);
};
