#pragma once

#include <QSize>
#include <QString>

// Coded clips a benchmark streams or plays without encoding while it measures: made once with
// gst-launch-1.0's x264enc and kept in a folder, made again when missing. Each picture carries its own
// position in milliseconds as a clock code, so a screen or canvas that shows it tells which one it is.
class BenchMedia
{
public:
    enum class Container { ElementaryStream, Mp4 };

    struct Clip {
        QString name;
        QSize size;
        int fps = 0;
        int seconds = 0;
        int keyFrameSeconds = 0;
        Container container = Container::ElementaryStream;
    };

    explicit BenchMedia(const QString& folder);

    // The clip's file, made first when it is missing; empty on failure, with errorString() saying why.
    QString path(const Clip& clip);
    QString errorString() const { return m_error; }

private:
    bool make(const Clip& clip, const QString& file);
    // Ends with "location=", for the file's name.
    static QString launchLine(const Clip& clip);

    QString m_folder;
    QString m_error;
};
