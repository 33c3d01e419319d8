/*
 * Runs the point-list command off the caller's thread. run copies uuid, filePath, key and sequence
 * out of the command and starts processFile on the global thread pool. processFile gets the
 * library function, lets it fill a zeroed SlfResultBlock and writes the reply as JSON with at most
 * 500 points; any failure gives errorCode -1 and no points. The reply text goes back through a
 * courier object on the calling thread, which calls emitReply only while the receiver still
 * exists.
 */
#include "slf/SlfPointList.h"

#include "slf/SlfLibrary.h"
#include "slf/SlfLog.h"
#include "slf/SlfResultBlock.h"

#include <QDebug>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QThreadPool>
#include <algorithm>
#include <cstring>

namespace
{

// The library's return for success, by the WebProcess contract.
constexpr int kSuccess = 1;
constexpr int kErrorCodeFailure = -1;

struct PointCommand {
    QString uuid;
    QString filePath;
    QString key;
    QString sequence;
};

PointCommand readCommand(const QJsonObject& command)
{
    // A member that is missing or not a string reads as "".
    return {command.value(QStringLiteral("uuid")).toString(),
            command.value(QStringLiteral("filePath")).toString(),
            command.value(QStringLiteral("key")).toString(),
            command.value(QStringLiteral("sequence")).toString()};
}

QJsonArray pointArray(const SlfResultBlock& block)
{
    // In the order of the five floats of each record in the block.
    static const char* const names[SlfResultBlock::kFloatsPerPoint] = {"x", "y", "p", "t", "z"};
    // The block holds no more than its 500 records, whatever count says.
    const std::uint32_t count = std::min<std::uint32_t>(block.count, SlfResultBlock::kMaxPoints);
    QJsonArray points;
    for (std::uint32_t i = 0; i < count; ++i) {
        QJsonObject point;
        for (int j = 0; j < SlfResultBlock::kFloatsPerPoint; ++j) {
            point.insert(QLatin1String(names[j]), static_cast<double>(block.points[i][j]));
        }
        points.append(point);
    }
    return points;
}

QString replyText(const PointCommand& command, const SlfResultBlock* block)
{
    // errorModule is always 0, and both success and failure replies carry the command's uuid and
    // sequence.
    QJsonObject reply{{QStringLiteral("uuid"), command.uuid},
                      {QStringLiteral("sequence"), command.sequence},
                      {QStringLiteral("errorModule"), 0},
                      {QStringLiteral("errorCode"), block ? 0 : kErrorCodeFailure}};
    if (block) {
        reply.insert(QStringLiteral("points"), pointArray(*block));
    }
    return QString::fromUtf8(QJsonDocument(reply).toJson(QJsonDocument::Indented));
}

QString processFile(const PointCommand& command)
{
    // The library takes C strings: a null would cut the path it opens short of the one checked.
    if (command.filePath.contains(QChar(0)) || command.key.contains(QChar(0))) {
        qCDebug(lcSlf) << "refused: a null character in the file path or key";
        return replyText(command, nullptr);
    }
    QString whyNot;
    const SlfLibrary::WebProcess webProcess = SlfLibrary::webProcess(&whyNot);
    if (!webProcess) {
        qCDebug(lcSlf).noquote() << "SLF library not available:" << whyNot;
        return replyText(command, nullptr);
    }
    SlfResultBlock block;
    // Zeroed, so a count the library never writes reads as no points.
    std::memset(&block, 0, sizeof block);
    qCDebug(lcSlf) << "TAVSLF_WebProcess begin";
    // The UTF-8 temporaries live until the end of the full expression, so both pointers stay valid
    // for the whole call.
    const int result =
        webProcess(command.filePath.toUtf8().constData(), command.key.toUtf8().constData(), &block);
    qCDebug(lcSlf) << "TAVSLF_WebProcess return" << result;
    // Any other result, 0 or -1 for instance, gives the failure reply without points.
    return replyText(command, result == kSuccess ? &block : nullptr);
}

} // namespace

void SlfPointList::run(const QJsonObject& command, QObject* receiver, const ReplyEmitter& emitReply)
{
    const PointCommand pointCommand = readCommand(command);
    // The QPointer turns null if the receiver is destroyed while the job runs, and the posted call
    // checks it.
    const QPointer<QObject> target(receiver);
    // Lives on the calling thread and is only deleted there, after it has delivered: the job can
    // always post to it.
    auto* courier = new QObject();
    // Everything is captured by value, so the job owns its copies of the command and the emitter.
    QThreadPool::globalInstance()->start([pointCommand, target, emitReply, courier] {
        const QString reply = processFile(pointCommand);
        // Queued with courier as the context, the call runs on the thread that called run, not on
        // the pool thread.
        QMetaObject::invokeMethod(
            courier,
            [pointCommand, target, emitReply, courier, reply] {
                if (target)
                    emitReply(pointCommand.uuid, reply);
                // Deleted whether or not the reply was delivered, so no courier outlives its one
                // job.
                courier->deleteLater();
            },
            Qt::QueuedConnection);
    });
}
