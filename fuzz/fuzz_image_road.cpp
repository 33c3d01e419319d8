// The image road's package store and detect request. The input is a list of store operations on a
// few sequence ids of two origins, checked against a plain model of the store's contract; then the input as a
// URL query, whose fields and challenge must behave as the detect request needs.
#include "FuzzCheck.h"
#include "server/ChallengeCheck.h"
#include "server/HttpQuery.h"
#include "server/PackageStore.h"

#include <QMap>
#include <QPair>
#include <QString>

#include <algorithm>

namespace
{

constexpr int SequenceIds = 8;
const QString Origins[] = {QStringLiteral("https://a.example"), QString()};

// Bits 1 to 3 of the op byte pick one of 8 ids; op 0x0B gives (0x0B >> 1) % 8 = 5.
QString sequenceId(std::uint8_t op)
{
    return QString::number((op >> 1) % SequenceIds);
}

// Bit 4 of the op byte picks the origin, and bit 0 picks take over append.
const QString& originOf(std::uint8_t op)
{
    return Origins[(op >> 4) & 1];
}

// Each record is an op byte, a length byte and up to that many Latin-1 bytes, with the length cut
// to what remains: 5 bytes with length byte 9 give a 3-byte piece. A trailing single byte is
// ignored.
void storeOperations(const std::uint8_t* data, std::size_t size)
{
    PackageStore store;
    // By origin and id.
    QMap<QPair<QString, QString>, QString> model;
    std::size_t i = 0;
    while (i + 2 <= size) {
        const std::uint8_t op = data[i];
        const std::size_t length = std::min<std::size_t>(data[i + 1], size - i - 2);
        const QString piece = QString::fromLatin1(reinterpret_cast<const char*>(data + i + 2), int(length));
        i += 2 + length;
        const QString& origin = originOf(op);
        const QPair<QString, QString> key(origin, sequenceId(op));
        // An odd op takes the sequence with a final piece; whatever was stored must match the
        // model, and the model forgets the key whether or not the take succeeded.
        if (op & 1) {
            QString stored;
            QString whole;
            const bool taken = store.takeWhole(origin, key.second, piece, &stored, &whole);
            fuzzCheck(!taken || stored == model.value(key), "the stored pieces come back in order");
            fuzzCheck(!taken || whole == stored + piece,
                      "the whole text is the stored text and the last piece");
            model.remove(key);
        } else if (store.append(origin, key.second, piece)) {
            model[key] += piece;
        } else {
            model.remove(key);
        }
        // Both origins are checked after every operation, so a key of one origin never shows under
        // the other.
        for (const QString& each : Origins) {
            fuzzCheck(store.contains(each, key.second) == model.contains({each, key.second}),
                      "a sequence is stored while it is unfinished, apart from the other origin's");
        }
    }
    // Taking every id of both origins with an empty last piece must leave nothing stored.
    for (const QString& origin : Origins) {
        for (int id = 0; id < SequenceIds; ++id) {
            QString stored;
            QString whole;
            store.takeWhole(origin, QString::number(id), QString(), &stored, &whole);
        }
    }
    fuzzCheck(store.size() == 0, "taking every sequence empties the store");
}

// The input is read as a query: each named field must stop before the next & and appear right
// after "&name=", so a field is found only after an &.
void detect(const std::uint8_t* data, std::size_t size)
{
    const QString query = QString::fromUtf8(reinterpret_cast<const char*>(data), int(size));
    for (const char* name : {"data", "sequence", "sessionID", "user", "challenge", "iterations", "random"}) {
        const QString value = HttpQuery::field(query, QString::fromLatin1(name));
        fuzzCheck(!value.contains(QLatin1Char('&')), "a field ends at the next &");
        const QString tag = QLatin1Char('&') + QLatin1String(name) + QLatin1Char('=');
        fuzzCheck(value.isEmpty() || query.contains(tag + value), "a field is what follows its name");
    }
    const QByteArray user = HttpQuery::field(query, QStringLiteral("user")).toUtf8();
    const QByteArray challenge = HttpQuery::field(query, QStringLiteral("challenge")).toUtf8();
    const int iterations = HttpQuery::toInt(HttpQuery::field(query, QStringLiteral("iterations")));
    const int random = HttpQuery::toInt(HttpQuery::field(query, QStringLiteral("random")));
    const QByteArray digest = ChallengeCheck::digest(user, challenge, iterations, random);
    // Only a non-empty digest goes on to the pass and fail checks.
    if (digest.isEmpty())
        return;
    fuzzCheck(ChallengeCheck::checkChallenge(digest, user, challenge, iterations, random) ==
                  ChallengeCheck::kPassed,
              "the right digest passes");
    QByteArray wrong = digest;
    // Swapping the first character between '0' and '1' always changes it, so the altered digest
    // must fail.
    wrong[0] = wrong[0] == '0' ? '1' : '0';
    fuzzCheck(ChallengeCheck::checkChallenge(wrong, user, challenge, iterations, random) ==
                  ChallengeCheck::kFailed,
              "a wrong digest fails");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    storeOperations(data, size);
    detect(data, size);
    return 0;
}
