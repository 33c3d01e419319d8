// A page's reconnection members, as JSON text, read into the policy. A refused text changes nothing;
// a taken one leaves every member in its range, and the waits it gives are never negative (but for
// giving up), never below the first wait and never over the larger of the first wait and the ceiling.
#include "FuzzCheck.h"
#include "videolib/ReconnectPolicy.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <cstdint>

using OpenVideo::ReconnectPolicy;

namespace
{

bool same(const ReconnectPolicy& a, const ReconnectPolicy& b)
{
    return a.enabled == b.enabled && a.firstWaitMs == b.firstWaitMs && a.maxWaitMs == b.maxWaitMs &&
           a.maxTries == b.maxTries && a.silenceMs == b.silenceMs;
}

bool within(int value, int low)
{
    return value >= low && value <= ReconnectPolicy::kMaxMemberMs;
}

void checkWaits(const ReconnectPolicy& policy)
{
    const int ceiling = qMax(policy.firstWaitMs, policy.maxWaitMs);
    for (int attempt : {0, 1, 2, 3, 10, 31, 32, 64, 1000, 1 << 30}) {
        const int wait = policy.nextWait(attempt, false);
        if (wait == ReconnectPolicy::kGiveUp) {
            fuzzCheck(!policy.allows(attempt + 1), "gives up only when no try is left");
            continue;
        }
        fuzzCheck(wait >= policy.firstWaitMs && wait <= ceiling,
                  "a wait lies between the first and the ceiling");
        fuzzCheck(policy.nextWait(attempt, true) == ReconnectPolicy::kGiveUp,
                  "a final loss is never retried");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QJsonDocument document =
        QJsonDocument::fromJson(QByteArray(reinterpret_cast<const char*>(data), int(size)));
    ReconnectPolicy policy;
    policy.firstWaitMs = 300;
    policy.maxTries = 4;
    const ReconnectPolicy before = policy;
    QString error;
    if (!policy.update(document.object(), &error)) {
        fuzzCheck(!error.isEmpty(), "a refusal says why");
        fuzzCheck(same(policy, before), "a refused text changes nothing");
        return 0;
    }
    fuzzCheck(within(policy.firstWaitMs, 1) && within(policy.maxWaitMs, 1), "waits in range");
    fuzzCheck(within(policy.silenceMs, ReconnectPolicy::kMinSilenceMs), "silence in range");
    fuzzCheck(within(policy.maxTries, 0), "tries in range");
    checkWaits(policy);
    return 0;
}
