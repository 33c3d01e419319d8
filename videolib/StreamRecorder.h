#pragma once

#include <QMutex>
#include <QString>
#include <QWaitCondition>

// GStreamer's and GLib's own struct names, declared here to keep their headers out of ours.
// NOLINTBEGIN(bugprone-reserved-identifier)
typedef struct _GstElement GstElement;
typedef struct _GstPad GstPad;
// NOLINTEND(bugprone-reserved-identifier)

namespace OpenVideo
{

// Writes a cell's coded video, as it comes from the parser, into a file without decoding it again.
// The containers stay playable when the process dies mid-recording: Matroska writes its sizes as
// unknown until the end, fragmented MP4 closes a fragment every second.
class StreamRecorder
{
public:
    enum class Container { Matroska, FragmentedMp4 };

    static constexpr int kFinishTimeoutMs = 3000;
    static constexpr int kFragmentMs = 1000;

    StreamRecorder(GstElement* pipeline, GstElement* tee, const QString& codec);
    ~StreamRecorder();
    StreamRecorder(const StreamRecorder&) = delete;
    StreamRecorder& operator=(const StreamRecorder&) = delete;

    static QString parserFor(const QString& codec);
    bool start(const QString& path, Container container, QString* error);
    // Ends the file properly; waits for the last bytes at most kFinishTimeoutMs.
    bool stop();
    QString path() const { return m_path; }

    // From streaming threads: the end reached the file; the tee's branch may be cut now.
    void finished();
    void detach();

private:
    GstElement* makeMuxer(Container container) const;

    GstElement* m_pipeline;
    GstElement* m_tee;
    QString m_codec;
    QString m_path;
    GstElement* m_bin = nullptr;
    GstPad* m_teePad = nullptr;
    GstPad* m_binSink = nullptr;
    QMutex m_mutex;
    QWaitCondition m_ended;
    bool m_finished = false;
};

} // namespace OpenVideo
