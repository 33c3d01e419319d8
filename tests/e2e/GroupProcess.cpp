/*
 * Ends a process and everything it started: setupChildProcess makes the child lead a new group, so
 * endGroup's signals to the negative pid reach every member.
 */
#include "GroupProcess.h"

#include <csignal>
#include <sys/types.h>
#include <unistd.h>

namespace
{

constexpr int kEndMs = 5000;

} // namespace

void GroupProcess::endGroup()
{
    if (state() == QProcess::NotRunning)
        return;
    const pid_t group = static_cast<pid_t>(processId());
    ::kill(-group, SIGTERM);
    // SIGKILL only after the group ignored SIGTERM for five seconds.
    if (!waitForFinished(kEndMs)) {
        ::kill(-group, SIGKILL);
        waitForFinished(kEndMs);
    }
    // Children that outlived the group's leader.
    ::kill(-group, SIGKILL);
}

void GroupProcess::setupChildProcess()
{
    ::setpgid(0, 0);
}
