#include "mediaprocess/Reaper.h"

#include <thread>

namespace MediaProcess
{

Reaper::Reaper()
    : m_shared(std::make_shared<Shared>())
{
}

void Reaper::reap(ElementHandle element, std::function<void()> before, std::function<void()> after)
{
    {
        std::lock_guard<std::mutex> lock(m_shared->mutex);
        ++m_shared->pending;
    }
    std::thread([shared = m_shared, owned = element.release(), before = std::move(before),
                 after = std::move(after)]() mutable {
        if (before)
            before();
        ElementHandle element(owned);
        gst_element_set_state(element.get(), GST_STATE_NULL);
        element.reset();
        if (after)
            after();
        // What the callbacks hold (a run's painter and its X images among it) goes before the pipeline
        // counts as ended: the process may close its display once none is pending.
        before = nullptr;
        after = nullptr;
        std::lock_guard<std::mutex> lock(shared->mutex);
        --shared->pending;
    }).detach();
}

int Reaper::pending() const
{
    std::lock_guard<std::mutex> lock(m_shared->mutex);
    return m_shared->pending;
}

} // namespace MediaProcess
