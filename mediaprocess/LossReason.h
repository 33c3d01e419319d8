#pragma once

#include <glib.h>

#include <string>

namespace MediaProcess
{

// Why a stream was lost, as the library hears it, and whether trying again can help.
struct LossReason {
    std::string reason;
    bool final = false;

    // A pipeline error's domain and code: file, a local file; live, a live stream.
    static LossReason ofError(GQuark domain, int code, bool file, bool live);
};

} // namespace MediaProcess
