#pragma once

#include "mediaprocess/GstHandle.h"

#include <functional>
#include <memory>
#include <mutex>

namespace MediaProcess
{

// Ends pipelines off the main loop. A source stuck in a read can hold a lock that the change to NULL
// waits for, for good: then only that pipeline's own reaping thread is stuck, and the main loop goes
// on answering.
//
// Threads: reap() and pending() on the main loop; each reaping thread touches only the shared count,
// under its mutex.
class Reaper
{
public:
    Reaper();

    // before runs first (e.g. waiting for a recording's end), then the element goes to NULL and is
    // unreffed, then after runs (e.g. closing the descriptors it used). All on a thread of its own;
    // what before and after hold is released before the pipeline stops counting as pending.
    void reap(ElementHandle element, std::function<void()> before = {}, std::function<void()> after = {});
    int pending() const;

private:
    // Shared with the reaping threads, which may outlive the reaper when one is stuck.
    struct Shared {
        mutable std::mutex mutex;
        int pending = 0;
    };
    std::shared_ptr<Shared> m_shared;
};

} // namespace MediaProcess
