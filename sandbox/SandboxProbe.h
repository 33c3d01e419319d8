#pragma once

#include <string>
#include <vector>

namespace Confinement
{

// One forbidden act tried: refused when the sandbox stopped it (EACCES or EPERM); the detail is
// the error's text, or what happened.
struct ProbeResult {
    std::string act;
    bool refused = false;
    std::string detail;
};

// Tries, once the sandbox is on, what a confined media process must not do, for the test switch:
// read a file in the home, create a file in /tmp, open an existing file for writing, run /bin/true,
// connect to a Unix socket of the session, and become traced. An act that is not refused leaves no
// trace: a created file is removed, nothing is written, the tracing is done in a child that exits.
//
// The home file is LOCALSERVICE_MEDIA_SANDBOX_PROBE_FILE, else $HOME/.bashrc; the socket is
// LOCALSERVICE_MEDIA_SANDBOX_PROBE_SOCKET, else $XDG_RUNTIME_DIR/bus.
class SandboxProbe
{
public:
    static constexpr const char* kReadHomeFile = "readHomeFile";
    static constexpr const char* kCreateTmpFile = "createTmpFile";
    static constexpr const char* kWriteExistingFile = "writeExistingFile";
    static constexpr const char* kRunProgram = "runProgram";
    static constexpr const char* kConnectSessionSocket = "connectSessionSocket";
    static constexpr const char* kPtrace = "ptraceTraceMe";
    // The status of a child whose execve failed; /bin/true itself exits 0.
    static constexpr int kExecFailedStatus = 121;

    static std::vector<ProbeResult> run();

private:
    static ProbeResult readHomeFile(const std::string& path);
    static ProbeResult createTmpFile();
    static ProbeResult writeExistingFile(const std::string& path);
    static ProbeResult runProgram();
    static ProbeResult connectSessionSocket(const std::string& path);
    static ProbeResult traceMe();
};

} // namespace Confinement
