/*
 * Keeps a bounded list of windows known to be destroyed. As a Qt native event filter it swallows
 * xcb BadWindow and BadDrawable errors whose resource is in that list and passes everything else
 * on.
 */
#include "native/X11GoneWindowFilter.h"

#include <QByteArray>

#include <xcb/xcb.h>

#include <algorithm>

namespace
{

// X protocol error codes.
constexpr uint8_t kBadWindow = 3;
constexpr uint8_t kBadDrawable = 9;

} // namespace

void X11GoneWindowFilter::remember(unsigned long window)
{
    if (isGone(window)) {
        return;
    }
    // At capacity the oldest entry is dropped first; the check above keeps duplicates out, so each
    // slot holds a distinct window.
    if (m_gone.size() >= static_cast<size_t>(kMaxGoneWindows)) {
        m_gone.pop_front();
    }
    m_gone.push_back(window);
}

bool X11GoneWindowFilter::isGone(unsigned long window) const
{
    return std::find(m_gone.begin(), m_gone.end(), window) != m_gone.end();
}

bool X11GoneWindowFilter::nativeEventFilter(const QByteArray& eventType, void* message, long*)
{
    if (eventType != QByteArrayLiteral("xcb_generic_event_t")) {
        return false;
    }
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    // A response_type of 0 marks an xcb error; events and replies pass through untouched.
    if (event->response_type != 0) {
        return false;
    }
    const auto* error = static_cast<const xcb_generic_error_t*>(message);
    return (error->error_code == kBadWindow || error->error_code == kBadDrawable) &&
           isGone(error->resource_id);
}
