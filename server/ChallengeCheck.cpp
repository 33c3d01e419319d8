/*
 * Recomputes the digest from the request's fields and compares it with the one the page presented.
 * The key's SHA-256 digest, as lower-case hexadecimal text, keys an HMAC-SHA-256 over the message,
 * and the result is again lower-case hexadecimal.
 */
#include "server/ChallengeCheck.h"

#include <QCryptographicHash>
#include <QMessageAuthenticationCode>

namespace
{

const char kMessagePrefix[] = "GET/QORVA/Security/sessionLogin/capabilities";

// The inputs are read as zero-terminated strings.
QByteArray untilZero(const QByteArray& bytes)
{
    // Bytes from the first zero byte on are dropped, as a C string would end there.
    const int zero = bytes.indexOf('\0');
    return zero < 0 ? bytes : bytes.left(zero);
}

} // namespace

QByteArray ChallengeCheck::digest(const QByteArray& user, const QByteArray& challenge, int iterations,
                                  int random)
{
    const QByteArray message = QByteArray(kMessagePrefix) + untilZero(user) + QByteArray::number(random);
    const QByteArray key = untilZero(user) + QByteArray::number(iterations) + untilZero(challenge);
    // The capacities include the terminator: a 128-byte message already fails, because 128 is not
    // below kMessageCapacity.
    if (message.size() >= kMessageCapacity || key.size() >= kKeyCapacity)
        return QByteArray();
    const QByteArray keyDigest = QCryptographicHash::hash(key, QCryptographicHash::Sha256).toHex();
    return QMessageAuthenticationCode::hash(message, keyDigest, QCryptographicHash::Sha256).toHex();
}

int ChallengeCheck::checkChallenge(const QByteArray& expected, const QByteArray& user,
                                   const QByteArray& challenge, int iterations, int random)
{
    const QByteArray computed = digest(user, challenge, iterations, random);
    // An empty digest never passes, even when the expected value is empty too.
    if (computed.isEmpty() || computed != untilZero(expected))
        return kFailed;
    return kPassed;
}
