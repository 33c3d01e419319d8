// Plays an RTSP url in a cell and records it into the given file until the process is killed, or
// ends as the service does on SIGTERM: its event loop quits and the library goes with the process.
// Prints "recording" once the recorder runs.
#include "video/VideoControl.h"

#include <QApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSocketNotifier>
#include <QTimer>
#include <QWidget>

#include <csignal>
#include <cstdio>
#include <sys/socket.h>
#include <unistd.h>

namespace
{

constexpr int kPollMs = 50;
int signalSockets[2] = {-1, -1};

void onTerminate(int)
{
    const char byte = 1;
    (void)::write(signalSockets[0], &byte, 1);
}

int errorCode(QJsonDocument* reply)
{
    const int code = reply ? reply->object().value(QStringLiteral("errorCode")).toInt() : 0;
    VC_Release(reply);
    return code;
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: videolib_record_child URL FILE\n");
        return 2;
    }
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, signalSockets) != 0)
        return 1;
    QSocketNotifier terminated(signalSockets[1], QSocketNotifier::Read);
    QObject::connect(&terminated, &QSocketNotifier::activated, &app, &QCoreApplication::quit);
    std::signal(SIGTERM, onTerminate);
    QWidget widget;
    VC_Release(VC_Initialize(&widget));
    const QJsonDocument play(QJsonObject{{QStringLiteral("url"), QString::fromLocal8Bit(argv[1])}});
    if (errorCode(VC_Play(&widget, &play)) != 0)
        return 1;
    const QJsonDocument save(QJsonObject{{QStringLiteral("filepath"), QString::fromLocal8Bit(argv[2])}});
    QTimer poll;
    // The recorder needs the stream's video to branch from: try until it is there.
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (errorCode(VC_StartSave(&widget, &save)) == 0) {
            poll.stop();
            std::printf("recording\n");
            std::fflush(stdout);
        }
    });
    poll.start(kPollMs);
    return QApplication::exec();
}
