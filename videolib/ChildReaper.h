#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <sys/types.h>

#include <vector>

namespace OpenVideo
{

// Every media process the library started: reaped with waitpid(WNOHANG) from a timer, never a
// blocking wait, and sent SIGKILL when one that was asked to end outlives its grace. What is left when
// the library goes (the service's exit) gets SIGTERM and at most kExitGraceMs before SIGKILL. Lives on
// the service's main thread.
class ChildReaper : public QObject
{
    Q_OBJECT

public:
    static constexpr int kPollMs = 20;
    // At the service's exit, how long its media processes get to finish after SIGTERM before SIGKILL.
    static constexpr int kExitGraceMs = 500;

    explicit ChildReaper(QObject* parent = nullptr);
    ~ChildReaper() override;
    ChildReaper(const ChildReaper&) = delete;
    ChildReaper& operator=(const ChildReaper&) = delete;

    // A process that runs: it is killed at the latest when the reaper goes.
    void track(pid_t pid);
    // The process is to end: SIGTERM now when asked, SIGKILL once graceMs have passed.
    void end(pid_t pid, bool terminateNow, int graceMs);
    // Processes started and not reaped yet.
    int count() const { return int(m_children.size()); }

private:
    struct Child {
        pid_t pid;
        qint64 killAtMs; // -1: still wanted
        bool killed;
    };

    void poll();
    bool reap(const Child& child);

    std::vector<Child> m_children;
    QTimer m_timer;
    QElapsedTimer m_clock;
};

} // namespace OpenVideo
