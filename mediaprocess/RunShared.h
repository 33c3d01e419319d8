#pragma once

#include "mediaipc/Message.h"
#include "mediaprocess/CellOverlay.h"
#include "mediaprocess/FisheyeStage.h"
#include "mediaprocess/KeptGop.h"
#include "mediaprocess/LastPicture.h"
#include "mediaprocess/WindowPainter.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>

namespace MediaProcess
{

class CellEngine;

// What one run of a cell's stream shares between the main loop and the pipeline's streaming threads.
// The pipeline's callbacks hold it, so it lives until the pipeline is gone, which may be after the
// cell has moved on. Threads: the atomics from any thread; mutex guards frameRate; the overlay, the
// painter, the fisheye stage and the last picture guard themselves; the rest is fixed at construction.
struct RunShared {
    // Runs a task on the main loop with the cell's engine, only while this run is the cell's current one.
    using ToEngine = std::function<void(std::function<void(CellEngine&)>)>;
    using Send = std::function<void(MediaIpc::Message)>;

    RunShared(std::uint16_t cellIndex, std::uint32_t runId, std::int64_t maxPixelCount, Display* display,
              ToEngine toEngine, Send send)
        : cell(cellIndex)
        , run(runId)
        , maxPixels(maxPixelCount)
        , painter(display, &overlay)
        , toEngine(std::move(toEngine))
        , send(std::move(send))
    {
    }

    static std::int64_t nowMs() { return g_get_monotonic_time() / 1000; }

    void setFrameRate(double rate)
    {
        std::lock_guard<std::mutex> lock(mutex);
        frameRate = rate;
    }
    double currentFrameRate() const
    {
        std::lock_guard<std::mutex> lock(mutex);
        return frameRate;
    }

    const std::uint16_t cell;
    const std::uint32_t run;
    const std::int64_t maxPixels;
    // Before the painter, which draws it.
    CellOverlay overlay;
    WindowPainter painter;
    FisheyeStage fisheye;
    LastPicture lastPicture;
    // Page output decodes nothing: a snapshot decodes this group instead.
    KeptGop keptGop;
    const ToEngine toEngine;
    const Send send;

    std::atomic<bool> firstFrameSeen{false};
    // A paused cell keeps its picture: only a frame step moves it on.
    std::atomic<bool> holdPicture{false};
    std::atomic<bool> stepOne{false};
    // A seek or step while paused: once its flush has passed the sink, the next picture is shown
    // (stepOne) and reported (reportShown). Pictures from before the flush move nothing.
    std::atomic<bool> showAfterFlush{false};
    std::atomic<bool> reportShown{false};
    // The stream was refused for its picture size: nothing more passes the parser.
    std::atomic<bool> tooLarge{false};
    // The recording branch failed: the tee gives it nothing more, so the live view goes on.
    std::atomic<bool> recordingFailed{false};
    std::atomic<GstElement*> recordingBin{nullptr};
    std::atomic<std::int64_t> lastFrameMs{0};
    std::atomic<std::int64_t> frames{0};
    std::atomic<std::int64_t> framesReceived{0};
    std::atomic<std::int64_t> bytes{0};
    std::atomic<std::int64_t> streamTimeMs{-1};
    std::atomic<int> width{0};
    std::atomic<int> height{0};

private:
    mutable std::mutex mutex;
    double frameRate = 0;
};

} // namespace MediaProcess
