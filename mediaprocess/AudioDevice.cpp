/*
 * Probes once for a sound device: autoaudiosink reaching READY means one exists. The answer is
 * cached, and a missing element leaves false.
 */
#include "mediaprocess/AudioDevice.h"

#include "mediaprocess/GstHandle.h"

namespace MediaProcess
{

bool AudioDevice::available()
{
    std::call_once(m_probed, [this] {
        ElementHandle sink = makeElement("autoaudiosink");
        if (!sink)
            return;
        m_available = gst_element_set_state(sink.get(), GST_STATE_READY) != GST_STATE_CHANGE_FAILURE;
        // The probe element is brought back to NULL before its handle drops it.
        gst_element_set_state(sink.get(), GST_STATE_NULL);
    });
    return m_available;
}

} // namespace MediaProcess
