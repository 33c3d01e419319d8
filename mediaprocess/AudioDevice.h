#pragma once

#include <mutex>

namespace MediaProcess
{

// Whether the machine has a sound device: probed once, on the first stream with sound, since the
// probe takes a while. Safe from any thread.
class AudioDevice
{
public:
    bool available();

private:
    std::once_flag m_probed;
    bool m_available = false;
};

} // namespace MediaProcess
