#pragma once

#include <functional>
#include <string>
#include <vector>

namespace Confinement
{

// What the confined process may still open: each path, where it exists, for reading and executing.
// Nothing is writable; the process writes only through descriptors it was given.
struct SandboxPolicy {
    std::vector<std::string> readOnlyPaths;
    // The kernel's Landlock ABI; asks the kernel when empty. Tests inject an absent or older ABI.
    std::function<int()> landlockAbi;
};

// The layers by name ("no_new_privs", "seccomp", "landlock"): those in force and those the kernel
// lacks, which were left out.
struct SandboxReport {
    std::vector<std::string> inForce;
    std::vector<std::string> missing;
};

// Confines the calling process for good: no_new_privs, a Landlock rule set (read-only paths of the
// policy, nothing writable, and from ABI 6 on no abstract Unix sockets or signals outside), and a
// seccomp filter refusing execve, ptrace, mounting, modules, keyrings, namespaces and new AF_UNIX
// sockets. Network sockets stay open.
//
// Call it while the process has one thread: Landlock confines the calling thread and the threads it
// starts later, not threads already running (seccomp and no_new_privs reach every thread).
class Sandbox
{
public:
    static constexpr const char* kNoNewPrivs = "no_new_privs";
    static constexpr const char* kSeccomp = "seccomp";
    static constexpr const char* kLandlock = "landlock";
    // Landlock's ABI 1 already handles every file-system right this policy needs.
    static constexpr int kMinimumLandlockAbi = 1;

    static SandboxReport apply(const SandboxPolicy& policy);

    // What the media process needs to read: libraries and GStreamer's plug-ins, the GStreamer
    // registry cache, certificates, fonts, name resolution, CPU facts and random numbers.
    static SandboxPolicy defaultPolicy();

    // The kernel's Landlock ABI, 0 when it has none.
    static int kernelLandlockAbi();
};

} // namespace Confinement
