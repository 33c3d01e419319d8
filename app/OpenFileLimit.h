#pragma once

// The process's limit of open files. Every connection takes a descriptor, and the usual soft
// limit is far below what many open pages need.
class OpenFileLimit
{
public:
    // Raises the soft limit to the hard one; false when the limits cannot be read or set.
    static bool raiseToHardLimit();
    // The soft limit now in force, or -1 when it cannot be read.
    static long current();
};
