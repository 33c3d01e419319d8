#pragma once

// The waits of the connection server. The defaults are those the pages are written against;
// tests shorten them.
struct ServerDurations {
    // How long a system.get poll is held when nothing is there to deliver.
    static constexpr int kPollHoldMs = 15000;
    // How long a session may stay silent after a poll timed out before it is closed.
    static constexpr int kSessionExpiryMs = 60000;
    // Idle time after an HTTP answer before its connection is closed.
    static constexpr int kHttpCloseMs = 1;
    // Longest wait of an HTTP request for its answer; longer than a held poll.
    static constexpr int kAnswerWaitMs = 30000;

    int pollHoldMs = kPollHoldMs;
    int sessionExpiryMs = kSessionExpiryMs;
    int httpCloseMs = kHttpCloseMs;
    int answerWaitMs = kAnswerWaitMs;
};
