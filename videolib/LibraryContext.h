#pragma once

#include "videolib/CellColors.h"
#include "videolib/ChildReaper.h"
#include "videolib/EventSink.h"
#include "videolib/MediaBounds.h"
#include "videolib/MediaSink.h"
#include "videolib/ReconnectPolicy.h"
#include "videoshared/LocalConfigStore.h"

#include <QHash>
#include <QMutex>
#include <QPointer>
#include <QStringList>

class QWidget;

namespace OpenVideo
{

class CellGrid;
class SoundFiles;
class TransferManager;

// Everything the library keeps between calls: the installed handlers, the colours, the local
// configuration, each video widget's cells and which cell has the sound. The interface is a set
// of free functions, so this one object is what they share.
class LibraryContext
{
public:
    static LibraryContext& instance();

    EventSink& events() { return m_events; }
    MediaSink& media() { return m_media; }
    VideoShared::LocalConfigStore& config() { return m_config; }
    CellColors colors() const;
    void setColors(const CellColors& colors);
    ReconnectPolicy reconnectPolicy() const;

    // The widget's cells, made on first use; null for a null widget or off the widget's thread.
    CellGrid* grid(QWidget* widget);
    // The bounds of media processes, read from the configuration each time one starts.
    MediaBounds mediaBounds();
    ChildReaper& reaper() { return m_reaper; }
    // The process environment's value of name, empty when unset: the library's switches for tests.
    QString environmentValue(const char* name) const;
    // File transfers, made on first use on the library's thread and ended with the application.
    TransferManager& transfers();
    // Sound files and microphone recordings, made on first use on the library's thread and ended with
    // the application.
    SoundFiles& soundFiles();

    // Local files a page may play: what the user picked in the file chooser, and anything inside the
    // folders of the local configuration.
    void admitChosen(const QStringList& paths);
    bool mayPlayFile(const QString& path);

    // One cell at a time has the sound.
    void setSoundCell(CellGrid* grid, int cell);
    void closeSound();
    void forgetSound(CellGrid* grid, int cell);

private:
    LibraryContext();
    void forget(QWidget* widget);

    mutable QMutex m_mutex;
    EventSink m_events;
    MediaSink m_media;
    VideoShared::LocalConfigStore m_config;
    ChildReaper m_reaper;
    CellColors m_colors;
    QHash<QWidget*, QPointer<CellGrid>> m_grids;
    QStringList m_chosen;
    QPointer<CellGrid> m_soundGrid;
    QPointer<TransferManager> m_transfers;
    QPointer<SoundFiles> m_soundFiles;
    int m_soundCell = -1;
};

} // namespace OpenVideo
