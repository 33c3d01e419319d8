#pragma once

#include "videolib/CellGrid.h"
#include "videolib/MediaProcess.h"

#include <sys/types.h>

// Reads what a video widget's grid keeps to itself: the media process it runs, its sound output.
class CellGridInspector
{
public:
    explicit CellGridInspector(const OpenVideo::CellGrid& grid)
        : m_grid(grid)
    {
    }

    // -1 while none runs.
    pid_t mediaProcessId() const { return m_grid.m_process ? m_grid.m_process->pid() : -1; }
    OpenVideo::SoundOutput* soundOutput() const { return m_grid.m_sound; }

private:
    const OpenVideo::CellGrid& m_grid;
};
