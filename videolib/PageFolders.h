#pragma once

#include <QString>

namespace OpenVideo
{

class LibraryContext;

// The local files a page may reach through the library: what the user picked in the file chooser,
// and the folders of the local configuration with everything beneath them. Paths are compared
// after resolving links, the way the file system will.
class PageFolders
{
public:
    explicit PageFolders(LibraryContext& context);

    // A regular file the page may send away.
    bool mayRead(const QString& path) const;
    // The folder resolved, when the page may write into it or open it; empty otherwise.
    QString usableFolder(const QString& folder) const;

private:
    bool isConfiguredFolder(const QString& canonical) const;

    LibraryContext& m_context;
};

} // namespace OpenVideo
