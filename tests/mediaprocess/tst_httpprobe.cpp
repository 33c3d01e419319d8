// Whether an HTTP answer makes the address a file (seeks, changes rate, ends) or a live stream.
#include "mediaprocess/HttpProbe.h"

#include <QTest>

#include <gst/gst.h>

using MediaProcess::HttpProbe;

class TestHttpProbe : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { gst_init(nullptr, nullptr); }
    void answers_data();
    void answers();
};

// Each row pairs a status code and header fields, written in GstStructure text form, with whether
// answerOf should call the address a file. The rows cover lower-case header names and a missing or
// refused Accept-Ranges. They also cover a missing, zero or negative Content-Length, a non-2xx
// status, and no headers at all.
void TestHttpProbe::answers_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("responseHeaders");
    QTest::addColumn<bool>("file");
    QTest::newRow("length and ranges")
        << 200 << "Content-Length=(string)1000, Accept-Ranges=(string)bytes" << true;
    QTest::newRow("names in any case")
        << 200 << "content-length=(string)1000, accept-ranges=(string)Bytes" << true;
    QTest::newRow("no ranges said") << 200 << "Content-Length=(string)1000" << false;
    QTest::newRow("ranges refused") << 200 << "Content-Length=(string)1000, Accept-Ranges=(string)none"
                                    << false;
    QTest::newRow("no length") << 200 << "Accept-Ranges=(string)bytes" << false;
    QTest::newRow("empty body") << 200 << "Content-Length=(string)0, Accept-Ranges=(string)bytes" << false;
    QTest::newRow("length not a number")
        << 200 << "Content-Length=(string)-5, Accept-Ranges=(string)bytes" << false;
    QTest::newRow("refused request") << 401 << "Content-Length=(string)1000, Accept-Ranges=(string)bytes"
                                     << false;
    QTest::newRow("no answer") << 0 << "" << false;
}

void TestHttpProbe::answers()
{
    QFETCH(int, status);
    QFETCH(QString, responseHeaders);
    QFETCH(bool, file);
    // With no headers the text is just the bare name "response-headers", which still parses as a
    // structure with no fields, so the "no answer" row goes through the same path.
    const QByteArray text =
        "response-headers" + (responseHeaders.isEmpty() ? QByteArray() : ", " + responseHeaders.toUtf8());
    GstStructure* response = gst_structure_from_string(text.constData(), nullptr);
    QVERIFY(response);
    // The status is stored as an unsigned int and the response headers as a nested structure, both
    // under one structure named http-headers; this is the shape handed to answerOf.
    GstStructure* headers = gst_structure_new("http-headers", "http-status-code", G_TYPE_UINT, guint(status),
                                              "response-headers", GST_TYPE_STRUCTURE, response, nullptr);
    const HttpProbe::Answer answer = HttpProbe::answerOf(headers);
    // Both structures are freed once the answer has been taken, because the nested structure was
    // collected into headers as a boxed value.
    gst_structure_free(headers);
    gst_structure_free(response);
    // Only File counts; any other Answer value matches a row expecting false.
    QCOMPARE(answer == HttpProbe::Answer::File, file);
}

QTEST_GUILESS_MAIN(TestHttpProbe)
#include "tst_httpprobe.moc"
