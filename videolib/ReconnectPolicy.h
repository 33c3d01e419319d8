#pragma once

#include <QJsonObject>
#include <QString>

namespace OpenVideo
{

// How a live stream that was lost is tried again: waits that double from the first one up to a
// ceiling, a bound on the number of tries (0 = no bound), and how long a stream may stay silent
// before it counts as lost.
struct ReconnectPolicy {
    static constexpr int kDefaultFirstWaitMs = 1000;
    // Low enough that a camera that comes back is shown again within a few seconds.
    static constexpr int kDefaultMaxWaitMs = 4000;
    static constexpr int kDefaultSilenceMs = 5000;
    static constexpr int kMinSilenceMs = 100;
    // The largest wait or silence a page may set.
    static constexpr int kMaxMemberMs = 3600 * 1000;
    // nextWait's answer when no try is left.
    static constexpr int kGiveUp = -1;

    bool enabled = true;
    int firstWaitMs = kDefaultFirstWaitMs;
    int maxWaitMs = kDefaultMaxWaitMs;
    int maxTries = 0;
    int silenceMs = kDefaultSilenceMs;

    // The wait before try number `attempt` (from 1).
    int waitBefore(int attempt) const;
    bool allows(int attempt) const { return enabled && (maxTries == 0 || attempt <= maxTries); }
    // After a loss with `attempt` tries made so far: the wait before the next one, or kGiveUp when
    // trying again cannot help (final) or no try is left.
    int nextWait(int attempt, bool final) const
    {
        return final || !allows(attempt + 1) ? kGiveUp : waitBefore(attempt + 1);
    }
    // Reads the members a page may set; fails without a change on a bad value.
    bool update(const QJsonObject& params, QString* error);
};

} // namespace OpenVideo
