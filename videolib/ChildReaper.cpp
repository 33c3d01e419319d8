/*
 * Keeps a list of started child pids and ends them without blocking. end arms a per-child kill
 * deadline and starts a polling timer. poll reaps exited children with a non-blocking waitpid,
 * sends SIGKILL once a deadline passes, and stops the timer when no listed child is ending.
 * Children that are only tracked are not polled until some child is ending.
 */
#include "videolib/ChildReaper.h"

#include <algorithm>
#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

namespace OpenVideo
{

ChildReaper::ChildReaper(QObject* parent)
    : QObject(parent)
{
    m_clock.start();
    m_timer.setInterval(kPollMs);
    connect(&m_timer, &QTimer::timeout, this, &ChildReaper::poll);
}

ChildReaper::~ChildReaper()
{
    // The service is leaving: nothing of it may stay behind, and leaving may not wait long.
    for (const Child& child : m_children)
        ::kill(child.pid, SIGTERM);
    // Poll every kPollMs until all children are reaped or kExitGraceMs pass. Whatever is left gets
    // SIGKILL and then a blocking waitpid, so none stays behind as a zombie.
    QElapsedTimer exit;
    exit.start();
    while (!m_children.empty() && exit.elapsed() < kExitGraceMs) {
        m_children.erase(std::remove_if(m_children.begin(), m_children.end(),
                                        [this](const Child& child) { return reap(child); }),
                         m_children.end());
        if (!m_children.empty())
            ::usleep(kPollMs * 1000);
    }
    for (const Child& child : m_children) {
        ::kill(child.pid, SIGKILL);
        ::waitpid(child.pid, nullptr, 0);
    }
}

bool ChildReaper::reap(const Child& child)
{
    return ::waitpid(child.pid, nullptr, WNOHANG) == child.pid;
}

void ChildReaper::track(pid_t pid)
{
    m_children.push_back({pid, -1, false});
}

void ChildReaper::end(pid_t pid, bool terminateNow, int graceMs)
{
    const auto found = std::find_if(m_children.begin(), m_children.end(),
                                    [pid](const Child& child) { return child.pid == pid; });
    // A pid that is not in the list is ignored.
    if (found == m_children.end())
        return;
    if (terminateNow)
        ::kill(pid, SIGTERM);
    found->killAtMs = m_clock.elapsed() + graceMs;
    if (!m_timer.isActive())
        m_timer.start();
    poll();
}

void ChildReaper::poll()
{
    const qint64 now = m_clock.elapsed();
    for (auto it = m_children.begin(); it != m_children.end();) {
        if (reap(*it)) {
            it = m_children.erase(it);
            continue;
        }
        // The killed flag makes SIGKILL go out once; the entry stays until waitpid reaps it.
        if (it->killAtMs >= 0 && now >= it->killAtMs && !it->killed) {
            ::kill(it->pid, SIGKILL);
            it->killed = true;
        }
        ++it;
    }
    const bool ending = std::any_of(m_children.begin(), m_children.end(),
                                    [](const Child& child) { return child.killAtMs >= 0; });
    if (!ending)
        m_timer.stop();
}

} // namespace OpenVideo
