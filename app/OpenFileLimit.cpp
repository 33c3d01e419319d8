/*
 * Raises and reads the soft limit of open files with getrlimit and setrlimit; on Windows both give
 * fixed answers, true and -1.
 */
#include "app/OpenFileLimit.h"

#include <QtGlobal>

#ifdef Q_OS_WIN

// Windows has no per-process limit of open sockets to raise.
bool OpenFileLimit::raiseToHardLimit()
{
    return true;
}

long OpenFileLimit::current()
{
    return -1;
}

#else

#include <sys/resource.h>

bool OpenFileLimit::raiseToHardLimit()
{
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return false;
    // Already at the hard limit: nothing to set.
    if (limit.rlim_cur == limit.rlim_max)
        return true;
    limit.rlim_cur = limit.rlim_max;
    return setrlimit(RLIMIT_NOFILE, &limit) == 0;
}

long OpenFileLimit::current()
{
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return -1;
    return static_cast<long>(limit.rlim_cur);
}

#endif
