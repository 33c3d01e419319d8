#pragma once

#include <QSize>
#include <QString>

// Media that tests make with GStreamer, and what a player finds in a file.
class TestMedia
{
public:
    static constexpr int kRunTimeoutMs = 30000;

    struct Decoded {
        bool complete = false; // decoded to its end without an error
        QString error;
        QSize size;
        int frames = 0;
        qint64 durationMs = 0; // from the first picture's time to the last one's end
    };

    // Runs a pipeline description to its end.
    static bool make(const QString& description, QString* error);
    // A file of solid-colour pictures (colour as 0xRRGGBB), H.264 in MP4 or MJPEG in Matroska.
    static bool makeSolid(const QString& path, quint32 rgb, const QSize& size, int frames, bool h264,
                          QString* error);
    static Decoded decode(const QString& path);
};
