#include "sandbox/LandlockRules.h"

#include "mediaipc/UniqueFd.h"

#include <cstddef>
#include <cstdint>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#if __has_include(<linux/landlock.h>)
#include <linux/landlock.h>
#endif

// The system's headers may be older than the running kernel: what they lack is defined here with the
// kernel's own values.
#ifndef __NR_landlock_create_ruleset
#define __NR_landlock_create_ruleset 444
#endif
#ifndef __NR_landlock_add_rule
#define __NR_landlock_add_rule 445
#endif
#ifndef __NR_landlock_restrict_self
#define __NR_landlock_restrict_self 446
#endif
#ifndef LANDLOCK_CREATE_RULESET_VERSION
#define LANDLOCK_CREATE_RULESET_VERSION (1U << 0)
#endif
#ifndef LANDLOCK_ACCESS_FS_EXECUTE
#define LANDLOCK_ACCESS_FS_EXECUTE (1ULL << 0)
#define LANDLOCK_ACCESS_FS_READ_FILE (1ULL << 2)
#define LANDLOCK_ACCESS_FS_READ_DIR (1ULL << 3)
#define LANDLOCK_ACCESS_FS_MAKE_SYM (1ULL << 12)
#endif
#ifndef LANDLOCK_ACCESS_FS_REFER
#define LANDLOCK_ACCESS_FS_REFER (1ULL << 13)
#endif
#ifndef LANDLOCK_ACCESS_FS_TRUNCATE
#define LANDLOCK_ACCESS_FS_TRUNCATE (1ULL << 14)
#endif
#ifndef LANDLOCK_ACCESS_FS_IOCTL_DEV
#define LANDLOCK_ACCESS_FS_IOCTL_DEV (1ULL << 15)
#endif
#ifndef LANDLOCK_SCOPE_ABSTRACT_UNIX_SOCKET
#define LANDLOCK_SCOPE_ABSTRACT_UNIX_SOCKET (1ULL << 0)
#endif
#ifndef LANDLOCK_SCOPE_SIGNAL
#define LANDLOCK_SCOPE_SIGNAL (1ULL << 1)
#endif

namespace Confinement
{

namespace
{

// The kernel's structures, laid out as in every ABI; the system's headers may lack later members.
struct RulesetAttr {
    std::uint64_t handledAccessFs = 0;
    std::uint64_t handledAccessNet = 0;
    std::uint64_t scoped = 0;
};

struct __attribute__((packed)) PathBeneathAttr {
    std::uint64_t allowedAccess = 0;
    std::int32_t parentFd = -1;
};

constexpr int kRuleTypePathBeneath = 1;
constexpr int kAbiWithRefer = 2;
constexpr int kAbiWithTruncate = 3;
constexpr int kAbiWithNetwork = 4;
constexpr int kAbiWithIoctlDev = 5;
constexpr int kAbiWithScopes = 6;

// Every file-system right from ABI 1: execute up to making symbolic links, one bit each.
constexpr std::uint64_t kAbi1Rights = (LANDLOCK_ACCESS_FS_MAKE_SYM << 1) - 1;
constexpr std::uint64_t kReadRights =
    LANDLOCK_ACCESS_FS_EXECUTE | LANDLOCK_ACCESS_FS_READ_FILE | LANDLOCK_ACCESS_FS_READ_DIR;
// Rights a rule beneath a file (not a folder) may carry.
constexpr std::uint64_t kFileReadRights = LANDLOCK_ACCESS_FS_EXECUTE | LANDLOCK_ACCESS_FS_READ_FILE;

std::uint64_t handledRights(int abi)
{
    std::uint64_t rights = kAbi1Rights;
    if (abi >= kAbiWithRefer)
        rights |= LANDLOCK_ACCESS_FS_REFER;
    if (abi >= kAbiWithTruncate)
        rights |= LANDLOCK_ACCESS_FS_TRUNCATE;
    if (abi >= kAbiWithIoctlDev)
        rights |= LANDLOCK_ACCESS_FS_IOCTL_DEV;
    return rights;
}

// The attribute's size this ABI knows; a kernel refuses members it does not.
std::size_t rulesetAttrSize(int abi)
{
    if (abi >= kAbiWithScopes)
        return sizeof(RulesetAttr);
    if (abi >= kAbiWithNetwork)
        return offsetof(RulesetAttr, scoped);
    return offsetof(RulesetAttr, handledAccessNet);
}

} // namespace

int LandlockRules::kernelAbi()
{
    const long abi = syscall(__NR_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION);
    return abi > 0 ? static_cast<int>(abi) : 0;
}

bool LandlockRules::restrictSelf(const std::vector<std::string>& readOnlyPaths, int abi)
{
    RulesetAttr attr;
    attr.handledAccessFs = handledRights(abi);
    // The network is not handled: cameras are anywhere.
    if (abi >= kAbiWithScopes)
        attr.scoped = LANDLOCK_SCOPE_ABSTRACT_UNIX_SOCKET | LANDLOCK_SCOPE_SIGNAL;
    const MediaIpc::UniqueFd ruleset(
        static_cast<int>(syscall(__NR_landlock_create_ruleset, &attr, rulesetAttrSize(abi), 0U)));
    if (!ruleset.isValid())
        return false;
    for (const std::string& path : readOnlyPaths)
        allowReadBeneath(ruleset.get(), path, attr.handledAccessFs);
    return syscall(__NR_landlock_restrict_self, ruleset.get(), 0U) == 0;
}

bool LandlockRules::allowReadBeneath(int rulesetFd, const std::string& path, unsigned long long handled)
{
    const MediaIpc::UniqueFd target(open(path.c_str(), O_PATH | O_CLOEXEC));
    struct stat info = {};
    if (!target.isValid() || fstat(target.get(), &info) != 0)
        return false;
    PathBeneathAttr rule;
    rule.allowedAccess = (S_ISDIR(info.st_mode) ? kReadRights : kFileReadRights) & handled;
    rule.parentFd = target.get();
    return syscall(__NR_landlock_add_rule, rulesetFd, kRuleTypePathBeneath, &rule, 0U) == 0;
}

} // namespace Confinement
