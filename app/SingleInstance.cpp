#include "app/SingleInstance.h"

#include <QSharedMemory>

namespace
{
constexpr int kMarkerSize = 100;
}

bool checkSingleInstance(const QString& key)
{
    static QSharedMemory marker(key);
#ifndef Q_OS_WIN
    // A segment left behind by a crashed instance has no process attached. Attaching and
    // detaching again removes such a segment and leaves a live instance's segment alone.
    if (marker.attach())
        marker.detach();
#endif
    return marker.create(kMarkerSize, QSharedMemory::ReadWrite);
}
