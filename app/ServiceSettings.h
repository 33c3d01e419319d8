#pragma once

#include <QByteArray>
#include <QString>

// The three start-up settings of the configuration file. Read once, never written back.
struct ServiceSettings {
    static constexpr int kDefaultFirstPort = 33686;
    static constexpr int kDefaultEndPort = 33696;
    // Ports probed past the first one when the end port does not lie above it.
    static constexpr int kFallbackPortCount = 10;

    int firstPort = kDefaultFirstPort;
    int endPort = kDefaultEndPort;
    QString instanceKey = QStringLiteral("rizi-client.lock");

    // Applies the keys of a configuration document. Anything that is not a JSON object keeps
    // every default; a key of the wrong JSON type keeps its own default.
    void apply(const QByteArray& json);

    // First port not probed any more.
    int limitPort() const;
};
