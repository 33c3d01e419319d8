#pragma once

#include <QString>
#include <QStringList>

// The local paths that path-checked commands of one connection may use. Paths are kept as
// given: membership is exact and case-sensitive, and a folder does not admit its files.
// Not thread-safe: one thread owns it.
class ValidPathList
{
public:
    // The folder members of the video library's "localConfig", in the order they are checked.
    static const QStringList& localConfigKeys();

    // Ignores paths that climb directories ("../", "..\\"), empty paths and paths already held.
    void addValidPath(const QString& path);
    bool isValidPath(const QString& path) const;

    // Adds the folders of a VC_GetLocalConfig reply text: its "localConfig" members under
    // localConfigKeys(), in order. Text that is not JSON, or has no "localConfig" object, adds
    // nothing.
    void addPathsFromLocalConfig(const QString& replyText);

    const QStringList& paths() const { return m_listPaths; }

private:
    QStringList m_listPaths;
};
