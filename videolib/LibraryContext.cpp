/*
 * Implements the library's one shared state object, a function-local static made on the first
 * call. A mutex guards the colours, the widget-to-grid map and the chosen files. Grids are made
 * lazily per widget on that widget's own thread and dropped from the map when the widget is
 * destroyed. Colour changes are invoked on every live grid. Permission to play a local file
 * compares canonical paths, so links and relative forms match. The sound cell is kept as a grid
 * pointer and a cell number, with -1 meaning none.
 */
#include "videolib/LibraryContext.h"

#include "videolib/CellGrid.h"
#include "videolib/RemoteStream.h"
#include "videolib/SoundFiles.h"
#include "videolib/TransferManager.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QMutexLocker>
#include <QThread>

namespace OpenVideo
{

LibraryContext& LibraryContext::instance()
{
    static LibraryContext context;
    return context;
}

LibraryContext::LibraryContext() = default;

CellColors LibraryContext::colors() const
{
    QMutexLocker lock(&m_mutex);
    return m_colors;
}

void LibraryContext::setColors(const CellColors& colors)
{
    // The grids are copied under the lock and invoked after it is released, so no grid is called
    // while the mutex is held.
    QList<QPointer<CellGrid>> grids;
    {
        QMutexLocker lock(&m_mutex);
        m_colors = colors;
        grids = m_grids.values();
    }
    for (const QPointer<CellGrid>& grid : grids) {
        if (grid)
            QMetaObject::invokeMethod(grid, &CellGrid::applyColors);
    }
}

ReconnectPolicy LibraryContext::reconnectPolicy() const
{
    return ReconnectPolicy();
}

CellGrid* LibraryContext::grid(QWidget* widget)
{
    if (!widget)
        return nullptr;
    {
        QMutexLocker lock(&m_mutex);
        // A grid that has been deleted leaves a null QPointer here, so a new one is made in its
        // place.
        const QPointer<CellGrid> known = m_grids.value(widget);
        if (known)
            return known;
    }
    // Widgets belong to their own thread.
    if (widget->thread() != QThread::currentThread())
        return nullptr;
    // Only the widget's own thread gets past the check above, so making the grid outside the lock
    // cannot race with another maker for the same widget.
    auto* grid = new CellGrid(widget, *this);
    // Removing the entry when the widget dies keeps the map from holding pointers to widgets that
    // are gone.
    QObject::connect(widget, &QObject::destroyed, [this, widget] { forget(widget); });
    QMutexLocker lock(&m_mutex);
    m_grids.insert(widget, grid);
    return grid;
}

void LibraryContext::forget(QWidget* widget)
{
    QMutexLocker lock(&m_mutex);
    m_grids.remove(widget);
}

QString LibraryContext::environmentValue(const char* name) const
{
    return qEnvironmentVariable(name);
}

TransferManager& LibraryContext::transfers()
{
    if (!m_transfers)
        m_transfers = new TransferManager(*this, QCoreApplication::instance());
    return *m_transfers;
}

SoundFiles& LibraryContext::soundFiles()
{
    if (!m_soundFiles)
        m_soundFiles = new SoundFiles(*this, QCoreApplication::instance());
    return *m_soundFiles;
}

MediaBounds LibraryContext::mediaBounds()
{
    return MediaBounds::fromConfig(m_config.section(QStringLiteral("mediaProcess")));
}

void LibraryContext::admitChosen(const QStringList& paths)
{
    QMutexLocker lock(&m_mutex);
    for (const QString& path : paths) {
        // canonicalFilePath() is empty for a path that does not exist, so such paths are skipped,
        // and a path already listed is not added twice.
        const QString canonical = QFileInfo(path).canonicalFilePath();
        if (!canonical.isEmpty() && !m_chosen.contains(canonical))
            m_chosen.append(canonical);
    }
}

bool LibraryContext::mayPlayFile(const QString& path)
{
    const QString canonical = QFileInfo(path).canonicalFilePath();
    if (canonical.isEmpty())
        return false;
    {
        QMutexLocker lock(&m_mutex);
        if (m_chosen.contains(canonical))
            return true;
    }
    // Every value of the local configuration is treated as a folder; a value that is not a string
    // gives an empty path and is skipped.
    const QJsonObject folders = m_config.localConfig();
    for (auto it = folders.constBegin(); it != folders.constEnd(); ++it) {
        const QString folder = QFileInfo(it.value().toString()).canonicalFilePath();
        // Appending '/' stops a folder /a/b from admitting /a/bc/file, and it also means the
        // folder itself is not admitted, only what lies beneath it.
        if (!folder.isEmpty() && canonical.startsWith(folder + QLatin1Char('/')))
            return true;
    }
    return false;
}

void LibraryContext::setSoundCell(CellGrid* grid, int cell)
{
    // Turning the previous cell's sound off first keeps at most one cell sounding.
    closeSound();
    m_soundGrid = grid;
    m_soundCell = cell;
    // grid must not be null. The cell is remembered even when it has no stream yet.
    if (RemoteStream* stream = grid->stream(cell))
        stream->setSoundOn(true);
}

void LibraryContext::closeSound()
{
    if (m_soundGrid) {
        if (RemoteStream* stream = m_soundGrid->stream(m_soundCell))
            stream->setSoundOn(false);
    }
    m_soundGrid = nullptr;
    m_soundCell = -1;
}

void LibraryContext::forgetSound(CellGrid* grid, int cell)
{
    // Only clears the record, without touching the stream, and only when this is the cell that has
    // the sound.
    if (m_soundGrid == grid && m_soundCell == cell) {
        m_soundGrid = nullptr;
        m_soundCell = -1;
    }
}

} // namespace OpenVideo
