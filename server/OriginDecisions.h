#pragma once

#include <QHash>
#include <QString>

// The user's answers about origins, kept in a JSON file so that each origin is asked once:
// {"allowed": [origins], "denied": [origins]}.
class OriginDecisions
{
public:
    enum class Verdict { Unknown, Allowed, Denied };

    explicit OriginDecisions(const QString& filePath);

    // The file in the user's configuration folder.
    static QString defaultFilePath();

    Verdict verdictOf(const QString& origin) const;
    // Remembers the answer and writes the file; false when it cannot be written (the answer still
    // holds until the service ends).
    bool remember(const QString& origin, bool allowed);

private:
    void load();

    QString m_filePath;
    QHash<QString, bool> m_allowed;
};
