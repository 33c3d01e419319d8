#include "mediaprocess/LossReason.h"

#include <gst/gst.h>

namespace MediaProcess
{

LossReason LossReason::ofError(GQuark domain, int code, bool file, bool live)
{
    if (domain == GST_RESOURCE_ERROR && code == GST_RESOURCE_ERROR_NOT_AUTHORIZED)
        return {"unauthorized", true};
    if (domain == GST_RESOURCE_ERROR && code == GST_RESOURCE_ERROR_NOT_FOUND)
        return {"notFound", true};
    if ((domain == GST_STREAM_ERROR &&
         (code == GST_STREAM_ERROR_CODEC_NOT_FOUND || code == GST_STREAM_ERROR_TYPE_NOT_FOUND ||
          code == GST_STREAM_ERROR_WRONG_TYPE)) ||
        (domain == GST_CORE_ERROR && code == GST_CORE_ERROR_MISSING_PLUGIN))
        return {"unsupportedCodec", true};
    // A server that went away may come back, whether it served a file or a live stream.
    if (domain == GST_RESOURCE_ERROR)
        return {"unreachable", file};
    // A file that fails to play fails again.
    return {"failed", !live};
}

} // namespace MediaProcess
