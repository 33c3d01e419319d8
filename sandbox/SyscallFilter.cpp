/*
 * Builds a libseccomp filter that allows every call by default and makes the listed calls, and
 * socket with domain AF_UNIX, fail with EPERM, then loads it onto all threads at once. load
 * expects no_new_privs to be set already and tells libseccomp not to set it.
 */
#include "sandbox/SyscallFilter.h"

#include <array>
#include <cerrno>
#include <memory>
#include <seccomp.h>
#include <sys/socket.h>

namespace Confinement
{

namespace
{

constexpr std::array kRefusedCalls = {
    "execve",       "execveat",      "ptrace",      "process_vm_readv", "process_vm_writev",
    "mount",        "umount2",       "pivot_root",  "chroot",           "init_module",
    "finit_module", "delete_module", "kexec_load",  "kexec_file_load",  "add_key",
    "request_key",  "keyctl",        "bpf",         "perf_event_open",  "unshare",
    "setns",        "userfaultfd",   "personality",
};

bool addRules(scmp_filter_ctx context)
{
    for (const char* name : kRefusedCalls) {
        // Names unknown on this architecture resolve to __NR_SCMP_ERROR and are skipped rather
        // than failing the filter.
        const int call = seccomp_syscall_resolve_name(name);
        // A call this architecture does not have cannot be made either.
        if (call == __NR_SCMP_ERROR)
            continue;
        // The first rule that cannot be added fails the whole filter, and nothing is loaded.
        if (seccomp_rule_add(context, SCMP_ACT_ERRNO(EPERM), call, 0) != 0)
            return false;
    }
    // Argument 0, the domain.
    const scmp_arg_cmp unixDomain = {0, SCMP_CMP_EQ, AF_UNIX, 0};
    // Only socket's domain is compared, so socketpair and network sockets keep working.
    return seccomp_rule_add(context, SCMP_ACT_ERRNO(EPERM), SCMP_SYS(socket), 1, unixDomain) == 0;
}

} // namespace

bool SyscallFilter::load()
{
    // The context is released on every return path, loaded or not.
    const std::unique_ptr<void, decltype(&seccomp_release)> context(seccomp_init(SCMP_ACT_ALLOW),
                                                                    &seccomp_release);
    if (!context)
        return false;
    // Every thread, also those GStreamer and GLib started before; no_new_privs is set by the caller.
    if (seccomp_attr_set(context.get(), SCMP_FLTATR_CTL_TSYNC, 1) != 0 ||
        seccomp_attr_set(context.get(), SCMP_FLTATR_CTL_NNP, 0) != 0)
        return false;
    return addRules(context.get()) && seccomp_load(context.get()) == 0;
}

} // namespace Confinement
