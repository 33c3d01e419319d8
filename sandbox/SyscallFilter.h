#pragma once

namespace Confinement
{

// A seccomp filter on every thread of the process: everything is allowed except what a media
// process has no use for and an intruder would want, which fails with EPERM: running programs,
// tracing, mounting, kernel modules, keyrings, bpf, namespaces and new AF_UNIX sockets (the X
// display's connection is opened before). Network sockets stay open: cameras are anywhere.
//
// socketpair(AF_UNIX) stays allowed: GStreamer's GstPoll makes one for every bus and every buffer
// pool, also while a pipeline negotiates, and a pair reaches no other process.
class SyscallFilter
{
public:
    // False when the kernel has no seccomp filters or refused this one; nothing is then loaded.
    static bool load();
};

} // namespace Confinement
