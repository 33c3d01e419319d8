#pragma once

#include "dispatch/OriginPlayQuota.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

// The settings of the configuration file. Read once, never written back.
struct ServiceSettings {
    static constexpr int kDefaultFirstPort = 33686;
    static constexpr int kDefaultEndPort = 33696;
    // Ports probed past the first one when the end port does not lie above it.
    static constexpr int kFallbackPortCount = 10;

    int firstPort = kDefaultFirstPort;
    int endPort = kDefaultEndPort;
    QString instanceKey = QStringLiteral("rizi-client.lock");
    // Empty: no log file.
    QString logFile;
    // Which pages may drive the service: "ask" (the user decides per origin), "list" (only
    // allowedOrigins) or "any". Any other value keeps "ask".
    QString originPolicy = QStringLiteral("ask");
    // Exact origins and host patterns such as "*.example.com"; served without asking.
    QStringList allowedOrigins;
    // Cells the pages of one origin may play at once over all their windows; 0: no bound.
    int maxCellsPlayingPerOrigin = OriginPlayQuota::kDefaultMaxCells;

    // Applies the keys of a configuration document and returns one warning per problem. Anything
    // that is not a JSON object keeps every default; a key of the wrong JSON type or out of range
    // keeps its own default.
    // A key apply does not know gets one warning, naming the known key it resembles, if any.
    QStringList apply(const QByteArray& json);
    // The keys of the configuration file, as written there.
    static QStringList knownKeys();

    // First port not probed any more.
    int limitPort() const;
};
