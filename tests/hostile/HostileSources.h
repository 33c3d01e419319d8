#pragma once

#include "tests/hostile/HostileMedia.h"
#include "tests/hostile/HostileServer.h"

#include <QJsonObject>
#include <QList>
#include <QString>

#include <memory>
#include <vector>

// The hostile table: one server of each kind on the caller's thread and the hostile files, each with
// what a page would ask to play it.
class HostileSources
{
public:
    struct Source {
        QString name;
        QString url;
        QJsonObject params;    // more play members
        QString refusedReason; // the error reason the page must get, empty: any or none
    };

    explicit HostileSources(const QString& mediaFolder);

    bool start(QString* error);
    QList<Source> sources() const;
    QString mediaFolder() const { return m_folder; }

private:
    QString m_folder;
    HostileMedia m_media;
    std::vector<std::unique_ptr<HostileServer>> m_servers;
};
