/*
 * Builds the default confinement policy from fixed system paths and GStreamer's environment
 * variables, and applies the layers in a fixed order: no_new_privs first, then Landlock, then the
 * seccomp filter. Landlock and seccomp are tried only when no_new_privs took hold, and each
 * layer's name goes to either the report's inForce or its missing list. The Landlock ABI comes
 * from the policy's injected function when one is set, else from the kernel.
 */
#include "sandbox/Sandbox.h"

#include "sandbox/LandlockRules.h"
#include "sandbox/SyscallFilter.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <sys/prctl.h>

namespace Confinement
{

namespace
{

// Read-only beneath these in every media process.
constexpr std::array kSystemPaths = {
    "/usr",
    "/lib",
    "/lib64",
    "/etc/ld.so.cache",
    "/etc/ssl",
    "/etc/fonts",
    // Name resolution: cameras are named by host as often as by address.
    "/etc/resolv.conf",
    "/etc/hosts",
    "/etc/nsswitch.conf",
    "/etc/host.conf",
    "/etc/gai.conf",
    "/proc/self",
    "/sys/devices/system/cpu",
    "/dev/urandom",
};

// An unset variable yields an empty string, so callers treat unset and empty alike.
std::string environment(const char* name)
{
    const char* value = std::getenv(name);
    return value ? std::string(value) : std::string();
}

// Splits a colon-separated list and skips empty pieces; for "a::b:" it adds "a" and "b", and an
// empty list adds nothing.
void addSearchPath(std::vector<std::string>& paths, const std::string& list)
{
    std::size_t start = 0;
    while (start <= list.size()) {
        const std::size_t end = std::min(list.find(':', start), list.size());
        if (end > start)
            paths.push_back(list.substr(start, end - start));
        start = end + 1;
    }
}

// Where GStreamer keeps its registry cache, the way GStreamer itself looks for it.
std::string gstreamerRegistryFolder()
{
    const std::string cache = environment("XDG_CACHE_HOME");
    if (!cache.empty())
        return cache + "/gstreamer-1.0";
    const std::string home = environment("HOME");
    return home.empty() ? std::string() : home + "/.cache/gstreamer-1.0";
}

void report(SandboxReport& result, const char* layer, bool inForce)
{
    (inForce ? result.inForce : result.missing).emplace_back(layer);
}

} // namespace

SandboxReport Sandbox::apply(const SandboxPolicy& policy)
{
    SandboxReport result;
    const bool noNewPrivs = prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0;
    report(result, kNoNewPrivs, noNewPrivs);
    // An empty std::function is tested before it is called, so a default policy asks the kernel.
    const int abi = policy.landlockAbi ? policy.landlockAbi() : kernelLandlockAbi();
    // Short-circuits: restrictSelf is not called without no_new_privs or below the minimum ABI,
    // and the kernel's 0 for no Landlock falls below it.
    report(result, kLandlock,
           noNewPrivs && abi >= kMinimumLandlockAbi &&
               LandlockRules::restrictSelf(policy.readOnlyPaths, abi));
    report(result, kSeccomp, noNewPrivs && SyscallFilter::load());
    return result;
}

SandboxPolicy Sandbox::defaultPolicy()
{
    SandboxPolicy policy;
    policy.readOnlyPaths.assign(kSystemPaths.begin(), kSystemPaths.end());
    // GST_REGISTRY_1_0 wins over GST_REGISTRY, and the cache folder is the last resort; nothing is
    // added when all are empty.
    const std::string registry = environment("GST_REGISTRY_1_0").empty() ? environment("GST_REGISTRY")
                                                                         : environment("GST_REGISTRY_1_0");
    const std::string registryPlace = registry.empty() ? gstreamerRegistryFolder() : registry;
    if (!registryPlace.empty())
        policy.readOnlyPaths.push_back(registryPlace);
    // Plug-ins are loaded when a pipeline first uses them, so extra plug-in folders stay readable too.
    for (const char* name :
         {"GST_PLUGIN_PATH_1_0", "GST_PLUGIN_PATH", "GST_PLUGIN_SYSTEM_PATH_1_0", "GST_PLUGIN_SYSTEM_PATH"})
        addSearchPath(policy.readOnlyPaths, environment(name));
    return policy;
}

int Sandbox::kernelLandlockAbi()
{
    return LandlockRules::kernelAbi();
}

} // namespace Confinement
