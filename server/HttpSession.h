#pragma once

#include <QString>

#include <deque>

class Connection;

// What the server keeps for one HTTP page between its requests: the poll it holds, the timer that
// closes the session when the page stops polling, and the events that wait for the next poll.
struct HttpSession {
    enum class Expiry {
        // Polling, or answered by an event: the session stays open.
        None,
        // A poll timed out; the session closes unless the page polls again in time.
        Running,
        // Closed for silence; its next poll is told "invalid" if no other session polled first.
        Expired
    };

    // Nothing held, nothing running, nothing queued: the record can go.
    bool isIdle() const { return !heldPoll && expiry == Expiry::None && events.empty(); }

    Connection* heldPoll = nullptr;
    int pollTimerId = 0;
    Expiry expiry = Expiry::None;
    // Valid while expiry is Running.
    int expiryTimerId = 0;
    // Oldest first.
    std::deque<QString> events;
    // Events were dropped since the session last collected one.
    bool eventsOverflowed = false;
};
