#pragma once

#include <QSize>
#include <QString>

// Test media made and read back with GStreamer: what a player would find in a file.
class MediaFile
{
public:
    static constexpr int kRunTimeoutMs = 30000;

    struct Decoded {
        bool complete = false; // decoded to its end without an error
        QString error;
        QString codec; // the coded video's caps name, "video/x-h264"
        QSize size;
        int frames = 0;
        qint64 durationMs = 0; // from the first picture's time to the last one's end
    };

    // Runs a pipeline description ("videotestsrc num-buffers=50 ! ... ! filesink location=...") to its end.
    static bool make(const QString& description, QString* error);
    // A file of solid-colour pictures (colour as 0xRRGGBB), H.264 in MP4 or MJPEG in Matroska.
    static bool makeSolid(const QString& path, quint32 rgb, const QSize& size, int frames, bool h264,
                          QString* error);
    static Decoded decode(const QString& path);
    // The file's sound, decoded: frames counts sound buffers; codec and size stay empty.
    static Decoded decodeSound(const QString& path);

private:
    // The file through chain (ending in a fakesink named "out"); with readVideoCaps, the codec and size of
    // the elements named "coded" and "raw".
    static Decoded decodeWith(const QString& path, const char* chain, bool readVideoCaps);
};
