#pragma once

#include <QString>
#include <functional>

// The point-list command: turns an SLF file into a list of points through the SLF library, on
// a thread-pool thread.
class SlfPointList
{
public:
    // Called once per command, from the pool thread, with the command's uuid and the reply text.
    using ReplyEmitter = std::function<void(QString strUUID, QString message)>;

    // Runs the job for commandText (the whole command as JSON text) on a pool thread and spins a
    // local event loop on the calling thread until the job has replied, then returns. Events of
    // the calling thread keep being served meanwhile, including further commands. Text that is
    // not JSON gets no reply.
    static void run(const QString& commandText, const ReplyEmitter& emitReply);
};
