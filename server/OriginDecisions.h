#pragma once

#include <QFileSystemWatcher>
#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>
#include <QTimer>

// The user's answers about origins, kept in a JSON file so that each origin is asked once:
// {"allowed": [origins], "denied": [origins]}. The file is followed while the service runs: an
// edit, a replacement or a removal applies to the requests that come after it.
class OriginDecisions : public QObject
{
    Q_OBJECT

public:
    enum class Verdict { Unknown, Allowed, Denied };

    // How long after a change the file is read again, so that one save is read once, whole.
    static constexpr int kReloadDelayMs = 100;

    explicit OriginDecisions(const QString& filePath, int reloadDelayMs = kReloadDelayMs,
                             QObject* parent = nullptr);

    // The file in the user's configuration folder.
    static QString defaultFilePath();

    Verdict verdictOf(const QString& origin) const;
    // Remembers the answer and writes the file; false when it cannot be written (the answer still
    // holds until the service ends).
    bool remember(const QString& origin, bool allowed);
    // Drops the answer, so that the origin is asked again, and writes the file; false when it cannot
    // be written (the origin stays forgotten until the service ends).
    bool forget(const QString& origin);
    // Every answered origin: true for allowed, false for denied.
    QHash<QString, bool> verdicts() const { return m_allowed; }

signals:
    // The file was read again after a change.
    void reloaded();
    // An answer was remembered, forgotten or read from the file.
    void changed();

private:
    bool save();
    void load();
    void watch();
    void onFolderOrFileChanged();
    void reload();

    QString m_filePath;
    QHash<QString, bool> m_allowed;
    // Answers that could not be written; they outlive reloads of the file.
    QHash<QString, bool> m_unsaved;
    // Origins forgotten while the file could not be written; they outlive reloads of the file.
    QSet<QString> m_unsavedForgotten;
    QFileSystemWatcher m_watcher;
    QTimer m_reloadTimer;
};
