#include "app/SingleInstance.h"

#include <QSharedMemory>

namespace
{
constexpr int kMarkerSize = 100;
}

bool checkSingleInstance(const QString& key, QString* failure)
{
    static QSharedMemory marker(key);
#ifndef Q_OS_WIN
    // A segment left behind by a crashed instance has no process attached. Attaching and
    // detaching again removes such a segment and leaves a live instance's segment alone.
    if (marker.attach())
        marker.detach();
#endif
    if (marker.create(kMarkerSize, QSharedMemory::ReadWrite))
        return true;
    if (failure) {
        *failure = marker.error() == QSharedMemory::AlreadyExists
                       ? QStringLiteral("LocalService is already running (instance key \"%1\")").arg(key)
                       : QStringLiteral("LocalService cannot create its instance marker (instance key "
                                        "\"%1\"): %2")
                             .arg(key, marker.errorString());
    }
    return false;
}
