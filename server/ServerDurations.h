#pragma once

// The waits and bounds of the connection server. The defaults are those the pages are written
// against; tests shorten them.
struct ServerDurations {
    // How long a system.get poll is held when nothing is there to deliver.
    static constexpr int kPollHoldMs = 15000;
    // How long a session may stay silent after a poll timed out before it is closed.
    static constexpr int kSessionExpiryMs = 60000;
    // Idle time after an HTTP answer before its connection is closed.
    static constexpr int kHttpCloseMs = 1;
    // Longest wait of an HTTP request for its answer; longer than a held poll.
    static constexpr int kAnswerWaitMs = 30000;
    // A connection must send its first byte this soon after it was accepted.
    static constexpr int kIdleAfterConnectMs = 10000;
    // A request head must be complete this soon after its first byte.
    static constexpr int kHeadCompleteMs = 10000;
    // A request body must make progress at least this often.
    static constexpr int kBodyProgressMs = 10000;
    // Open connections at most; an ordinary browser needs a handful per page.
    static constexpr int kMaxConnections = 4096;
    // Open connections that have not completed a request head, at most: as many as the listen
    // backlog holds, so that a burst of page connects is taken whole. Past it, or at
    // kMaxConnections, the oldest of them is closed to make room, so that idle sockets never keep
    // a page out.
    static constexpr int kMaxConnectionsWithoutHead = 1024;
    // Open WebSocket pages and waiting requests of one origin at most, so that one origin (or the
    // programs without one) cannot take every connection.
    static constexpr int kMaxConnectionsPerOrigin = 512;
    // Events that wait for one session's polls at most; past it the oldest go.
    static constexpr int kMaxQueuedEvents = 1000;

    int pollHoldMs = kPollHoldMs;
    int sessionExpiryMs = kSessionExpiryMs;
    int httpCloseMs = kHttpCloseMs;
    int answerWaitMs = kAnswerWaitMs;
    int idleAfterConnectMs = kIdleAfterConnectMs;
    int headCompleteMs = kHeadCompleteMs;
    int bodyProgressMs = kBodyProgressMs;
    int maxConnections = kMaxConnections;
    int maxConnectionsWithoutHead = kMaxConnectionsWithoutHead;
    int maxConnectionsPerOrigin = kMaxConnectionsPerOrigin;
};
