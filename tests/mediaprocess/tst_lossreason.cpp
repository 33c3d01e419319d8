// What a pipeline's error tells the library: the reason, and whether trying again can help.
#include "mediaprocess/LossReason.h"

#include <QTest>

#include <gst/gst.h>

using MediaProcess::LossReason;

// Data-driven check of LossReason::ofError. Each row pairs a GStreamer error domain and code with
// a kind of source, and gives the reason text and final flag that must come back.
class TestLossReason : public QObject
{
    Q_OBJECT

private slots:
    // QtTest runs initTestCase before ofError_data, so GStreamer is initialised before the rows
    // read the error-domain quarks.
    void initTestCase() { gst_init(nullptr, nullptr); }
    void ofError_data();
    void ofError();
};

namespace
{

// Only the test knows these three kinds. ofError sees two flags, so HttpFile is the case where
// both flags are false.
enum class Source { LocalFile, HttpFile, Live };

} // namespace

// Declared as a metatype so addColumn<Source> and QFETCH can hold the enum in the data table.
Q_DECLARE_METATYPE(Source)

void TestLossReason::ofError_data()
{
    QTest::addColumn<quint32>("domain");
    QTest::addColumn<int>("code");
    QTest::addColumn<Source>("source");
    QTest::addColumn<QString>("reason");
    QTest::addColumn<bool>("final");
    // Domains are GQuark values kept in a quint32 column and turned back into GQuark when ofError
    // is called.
    const quint32 resource = GST_RESOURCE_ERROR;
    const quint32 stream = GST_STREAM_ERROR;
    const quint32 core = GST_CORE_ERROR;
    // Never retried, whatever the source.
    QTest::newRow("password refused")
        << resource << int(GST_RESOURCE_ERROR_NOT_AUTHORIZED) << Source::Live << "unauthorized" << true;
    QTest::newRow("no such stream") << resource << int(GST_RESOURCE_ERROR_NOT_FOUND) << Source::Live
                                    << "notFound" << true;
    QTest::newRow("no decoder") << stream << int(GST_STREAM_ERROR_CODEC_NOT_FOUND) << Source::Live
                                << "unsupportedCodec" << true;
    QTest::newRow("unknown type") << stream << int(GST_STREAM_ERROR_TYPE_NOT_FOUND) << Source::HttpFile
                                  << "unsupportedCodec" << true;
    QTest::newRow("wrong type") << stream << int(GST_STREAM_ERROR_WRONG_TYPE) << Source::Live
                                << "unsupportedCodec" << true;
    QTest::newRow("missing plug-in") << core << int(GST_CORE_ERROR_MISSING_PLUGIN) << Source::Live
                                     << "unsupportedCodec" << true;
    // A server may come back; a local file that cannot be read will not.
    QTest::newRow("camera gone") << resource << int(GST_RESOURCE_ERROR_READ) << Source::Live << "unreachable"
                                 << false;
    QTest::newRow("file server gone")
        << resource << int(GST_RESOURCE_ERROR_OPEN_READ) << Source::HttpFile << "unreachable" << false;
    // Same code and reason as the camera row, but because the source is a local file the loss is
    // final.
    QTest::newRow("local file unreadable")
        << resource << int(GST_RESOURCE_ERROR_READ) << Source::LocalFile << "unreachable" << true;
    // Anything else: a live stream is tried again, a file is not.
    QTest::newRow("live stream broken")
        << stream << int(GST_STREAM_ERROR_DECODE) << Source::Live << "failed" << false;
    // A broken file is final whether it is local or over HTTP; only the Live row above is tried
    // again.
    QTest::newRow("file broken") << stream << int(GST_STREAM_ERROR_DEMUX) << Source::LocalFile << "failed"
                                 << true;
    QTest::newRow("http file broken")
        << stream << int(GST_STREAM_ERROR_DEMUX) << Source::HttpFile << "failed" << true;
}

void TestLossReason::ofError()
{
    QFETCH(quint32, domain);
    QFETCH(int, code);
    QFETCH(Source, source);
    QFETCH(QString, reason);
    QFETCH(bool, final);
    // The third argument is "is a local file" and the fourth "is live", so HttpFile passes false
    // for both.
    const LossReason loss =
        LossReason::ofError(GQuark(domain), code, source == Source::LocalFile, source == Source::Live);
    // Both the reason and the flag must match; a right reason with the wrong final flag still
    // fails the row.
    QCOMPARE(QString::fromStdString(loss.reason), reason);
    QCOMPARE(loss.final, final);
}

QTEST_GUILESS_MAIN(TestLossReason)
#include "tst_lossreason.moc"
