#pragma once

#include <string>
#include <vector>

namespace Confinement
{

// A Landlock rule set that handles every file-system right the kernel's ABI knows and allows only
// reading and executing beneath the given paths; from ABI 6 on it also scopes abstract Unix sockets
// and signals to the confined process.
class LandlockRules
{
public:
    // The kernel's Landlock ABI, 0 when it has none or Landlock is off.
    static int kernelAbi();

    // Confines the calling thread and the threads it starts later. False when the kernel refused
    // the rule set; paths that do not exist are passed over.
    static bool restrictSelf(const std::vector<std::string>& readOnlyPaths, int abi);

private:
    static bool allowReadBeneath(int rulesetFd, const std::string& path, unsigned long long handled);
};

} // namespace Confinement
