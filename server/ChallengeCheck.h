#pragma once

#include <QByteArray>

// Verifies the keyed digest that a page presents as its sessionID when it detects the port.
class ChallengeCheck
{
public:
    static constexpr int kPassed = 0;
    static constexpr int kFailed = -1;
    // The message and the key are formed in buffers of these sizes, terminator included;
    // inputs that do not fit fail the check.
    static constexpr int kMessageCapacity = 128;
    static constexpr int kKeyCapacity = 1024;

    static int checkChallenge(const QByteArray& expected, const QByteArray& user, const QByteArray& challenge,
                              int iterations, int random);

    // The lower-case hexadecimal digest the page must present, or empty when the inputs do not fit.
    static QByteArray digest(const QByteArray& user, const QByteArray& challenge, int iterations, int random);
};
