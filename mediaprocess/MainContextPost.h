#pragma once

#include <functional>

namespace MediaProcess
{

// Runs a task on the process's main loop (GLib's default context), from any thread. The task runs
// only while that loop runs; one posted as the process ends may never run.
class MainContextPost
{
public:
    static void post(std::function<void()> task);
};

} // namespace MediaProcess
