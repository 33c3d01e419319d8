#pragma once

// The waits of the connection server. The defaults are those the pages are written against;
// tests shorten them.
struct ServerDurations {
    // How long a system.get poll is held when nothing is there to deliver.
    int pollHoldMs = 15000;
    // How long a session may stay silent after a poll timed out before it is closed.
    int sessionExpiryMs = 60000;
    // Idle time after an HTTP answer before its connection is closed.
    int httpCloseMs = 1;
    // Longest wait of an HTTP request for its answer; must exceed pollHoldMs.
    int answerWaitMs = 30000;
};
