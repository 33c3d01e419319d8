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
    static constexpr int kDefaultMaxWaitMs = 30000;
    static constexpr int kDefaultSilenceMs = 5000;
    static constexpr int kMinSilenceMs = 100;

    bool enabled = true;
    int firstWaitMs = kDefaultFirstWaitMs;
    int maxWaitMs = kDefaultMaxWaitMs;
    int maxTries = 0;
    int silenceMs = kDefaultSilenceMs;

    // The wait before try number `attempt` (from 1).
    int waitBefore(int attempt) const;
    bool allows(int attempt) const { return enabled && (maxTries == 0 || attempt <= maxTries); }
    // Reads the members a page may set; fails without a change on a bad value.
    bool update(const QJsonObject& params, QString* error);
};

} // namespace OpenVideo
