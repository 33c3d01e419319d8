#pragma once

#include <QString>
#include <QStringList>

// The local paths that path-checked commands of one connection may use: the folders of the
// library's configuration, each with everything beneath it, and the paths the user picked in a
// chooser, each alone. Both are compared after resolving links and parent steps (PathPolicy).
// Not thread-safe: one thread owns it.
class ValidPathList
{
public:
    // The folder members of the video library's "localConfig", in the order they are checked.
    static const QStringList& localConfigKeys();

    // A path the user picked. Ignores paths that climb directories ("../", "..\\"), empty paths
    // and paths already held.
    void addValidPath(const QString& path);
    // A configured folder, filtered the same way.
    void addValidFolder(const QString& folder);
    bool isValidPath(const QString& path) const;

    // Adds the folders of a VC_GetLocalConfig reply text: its "localConfig" members under
    // localConfigKeys(), in order. Text that is not JSON, or has no "localConfig" object, adds
    // nothing.
    void addPathsFromLocalConfig(const QString& replyText);

    const QStringList& folders() const { return m_folders; }
    const QStringList& pickedPaths() const { return m_picked; }
    QStringList paths() const { return m_folders + m_picked; }

private:
    static void addFiltered(QStringList* list, const QString& path);

    QStringList m_folders;
    QStringList m_picked;
};
