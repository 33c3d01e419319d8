#pragma once

#include <QHostAddress>
#include <QTcpServer>

// The first of count consecutive loopback ports on which nothing listens right now; 0 when none was
// found. Another program may still take them before the test does.
inline quint16 freeLoopbackPorts(int count = 1)
{
    for (int attempt = 0; attempt < 50; ++attempt) {
        QTcpServer probe;
        if (!probe.listen(QHostAddress::LocalHost, 0) || probe.serverPort() > 65535 - count)
            continue;
        const quint16 first = probe.serverPort();
        probe.close();
        bool allFree = true;
        for (int port = first; port < first + count && allFree; ++port) {
            QTcpServer holder;
            allFree = holder.listen(QHostAddress::LocalHost, quint16(port));
        }
        if (allFree)
            return first;
    }
    return 0;
}
