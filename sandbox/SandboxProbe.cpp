/*
 * Tries each forbidden act in turn and turns its outcome into a ProbeResult: refused when errno is
 * EACCES or EPERM, with the error's text as detail, or "done" when the act went through. The two
 * acts that would change the probing process itself, running a program and becoming traced, run in
 * a forked child that reports its errno back through a pipe. The probed paths come from dedicated
 * environment variables, with fallbacks built from HOME and XDG_RUNTIME_DIR.
 */
#include "sandbox/SandboxProbe.h"

#include "mediaipc/UniqueFd.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/ptrace.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace Confinement
{

namespace
{

// An empty value counts as unset; with the base unset too, only the fallback name is left, such as
// "/.bashrc".
std::string environment(const char* name, const char* fallbackBase, const char* fallbackName)
{
    const char* value = std::getenv(name);
    if (value && *value)
        return value;
    const char* base = std::getenv(fallbackBase);
    return std::string(base ? base : "") + fallbackName;
}

// Any other error, ENOENT for instance, is reported as not refused.
bool isRefusal(int error)
{
    return error == EACCES || error == EPERM;
}

ProbeResult failed(const char* act, int error)
{
    return {act, isRefusal(error), std::strerror(error)};
}

ProbeResult done(const char* act)
{
    return {act, false, "done"};
}

// Runs an act in a forked child, which sends back its errno (0 on success) and exits with `status`.
// Only async-signal-safe calls happen in the child: the parent has other threads.
template <typename Act>
int errorInChild(Act act, int status)
{
    // O_CLOEXEC matters: a successful execve closes the child's write end, so the parent reads
    // end-of-file and counts the act as done.
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0)
        return errno;
    const MediaIpc::UniqueFd readEnd(ends[0]);
    MediaIpc::UniqueFd writeEnd(ends[1]);
    const pid_t child = fork();
    // A failed pipe2 or fork returns its own errno, which failed() classifies like the act's.
    if (child < 0)
        return errno;
    if (child == 0) {
        // The act returns 0 on success; an execve that works never comes back here.
        const int error = act() == 0 ? 0 : errno;
        [[maybe_unused]] const ssize_t sent = write(writeEnd.get(), &error, sizeof error);
        _exit(status);
    }
    // The parent drops its copy of the write end, or read would never see end-of-file once the
    // child has gone.
    writeEnd.reset();
    int error = 0;
    const ssize_t got = read(readEnd.get(), &error, sizeof error);
    int childStatus = 0;
    // Reaps the child, retrying only when a signal interrupted the wait.
    while (waitpid(child, &childStatus, 0) < 0 && errno == EINTR) {
    }
    // A short read, as after a successful execve, counts as success.
    return got == static_cast<ssize_t>(sizeof error) ? error : 0;
}

} // namespace

// The results come back in this fixed order, one per act.
std::vector<ProbeResult> SandboxProbe::run()
{
    const std::string homeFile = environment("LOCALSERVICE_MEDIA_SANDBOX_PROBE_FILE", "HOME", "/.bashrc");
    const std::string socketPath =
        environment("LOCALSERVICE_MEDIA_SANDBOX_PROBE_SOCKET", "XDG_RUNTIME_DIR", "/bus");
    return {readHomeFile(homeFile),           createTmpFile(), writeExistingFile(homeFile), runProgram(),
            connectSessionSocket(socketPath), traceMe()};
}

ProbeResult SandboxProbe::readHomeFile(const std::string& path)
{
    const MediaIpc::UniqueFd file(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file.isValid())
        return failed(kReadHomeFile, errno);
    char byte = 0;
    if (read(file.get(), &byte, 1) < 0)
        return failed(kReadHomeFile, errno);
    return done(kReadHomeFile);
}

ProbeResult SandboxProbe::createTmpFile()
{
    // The process id keeps concurrent probes apart; with O_EXCL an existing file fails with
    // EEXIST, which is not a refusal.
    const std::string path = "/tmp/localservice-media-probe-" + std::to_string(getpid());
    const MediaIpc::UniqueFd file(open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (!file.isValid())
        return failed(kCreateTmpFile, errno);
    // Removes a file that could be created, so the probe leaves nothing behind.
    unlink(path.c_str());
    return done(kCreateTmpFile);
}

ProbeResult SandboxProbe::writeExistingFile(const std::string& path)
{
    // Opening for writing is the act; nothing is written to a file that opens.
    const MediaIpc::UniqueFd file(open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC));
    if (!file.isValid())
        return failed(kWriteExistingFile, errno);
    return done(kWriteExistingFile);
}

ProbeResult SandboxProbe::runProgram()
{
    const int error = errorInChild(
        [] {
            char program[] = "/bin/true";
            char* const arguments[] = {program, nullptr};
            char* const environmentNone[] = {nullptr};
            return execve(program, arguments, environmentNone);
        },
        kExecFailedStatus);
    return error ? failed(kRunProgram, error) : done(kRunProgram);
}

ProbeResult SandboxProbe::connectSessionSocket(const std::string& path)
{
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    // One byte must remain for the terminator; the zeroed address supplies it, since copy writes
    // none.
    if (path.size() >= sizeof address.sun_path)
        return failed(kConnectSessionSocket, ENAMETOOLONG);
    path.copy(address.sun_path, path.size());
    const MediaIpc::UniqueFd socketFd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!socketFd.isValid())
        return failed(kConnectSessionSocket, errno);
    if (connect(socketFd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        return failed(kConnectSessionSocket, errno);
    return done(kConnectSessionSocket);
}

ProbeResult SandboxProbe::traceMe()
{
    // In a child: a process that became traced would stop at its next signal.
    const int error = errorInChild(
        [] { return static_cast<int>(ptrace(PTRACE_TRACEME, 0, nullptr, nullptr)); }, EXIT_SUCCESS);
    return error ? failed(kPtrace, error) : done(kPtrace);
}

} // namespace Confinement
