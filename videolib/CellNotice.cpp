/*
 * Turns a stream's loss reason and reconnect attempt into the one or two lines a cell shows. A
 * fixed table maps known reason codes to short words, and a reconnect line is added under that
 * word while an attempt runs.
 */
#include "videolib/CellNotice.h"

#include <QHash>
#include <QStringList>

namespace OpenVideo
{

QString CellNotice::reasonWord(const QString& reason)
{
    static const QHash<QString, QString> words{
        {QStringLiteral("unauthorized"), QStringLiteral("Unauthorized")},
        {QStringLiteral("notFound"), QStringLiteral("Not found")},
        {QStringLiteral("unreachable"), QStringLiteral("Unreachable")},
        {QStringLiteral("unsupportedCodec"), QStringLiteral("Unsupported codec")},
        {QStringLiteral("tooLarge"), QStringLiteral("Too large")},
        {QStringLiteral("ended"), QStringLiteral("Ended")},
        {QStringLiteral("failed"), QStringLiteral("Failed")},
        {QStringLiteral("crashed"), QStringLiteral("Crashed")},
        {QStringLiteral("hung"), QStringLiteral("Not responding")},
        {QStringLiteral("tooMuchMemory"), QStringLiteral("Out of memory")},
    };
    // Any reason missing from the table reads as Error, including one that differs only in case.
    return words.value(reason, QStringLiteral("Error"));
}

QString CellNotice::text(const QString& reason, int attempt)
{
    QStringList lines;
    if (!reason.isEmpty())
        lines.append(reasonWord(reason));
    // Example: text("hung", 3) gives "Not responding" and "reconnecting (attempt 3)" on two lines.
    // text("", 2) gives the single line "Reconnecting (attempt 2)", capitalised. text("", 0) is
    // empty.
    if (attempt > 0)
        lines.append(
            QStringLiteral("%1 (attempt %2)")
                .arg(reason.isEmpty() ? QStringLiteral("Reconnecting") : QStringLiteral("reconnecting"))
                .arg(attempt));
    return lines.join(QLatin1Char('\n'));
}

} // namespace OpenVideo
