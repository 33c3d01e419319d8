// File transfers of the open video library against a local HTTP server, and the rest of its
// interface: what a page gets back, what the device receives, what lands in the page's folders.
#include "tests/videolib/HttpTestServer.h"
#include "tests/videolib/StreamEvents.h"

#include "video/VideoControl.h"
#include "videolib/TransferManager.h"

#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QMutex>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>
#include <QWidget>

#include <memory>

namespace
{

using Function = QJsonDocument* (*)(const QJsonDocument*);

// The uuid every request carries, and the object name of m_window; downloadsFileWithProgress
// expects each stream event of this uuid to arrive on that widget.
const QString kWindow = QStringLiteral("{transfer-test}");
// How long waitForEnd and the end checks poll for a transfer's last event before giving up.
constexpr int kWaitMs = 10000;
// The stall bound of the tests that stall on purpose; the others keep one a loaded machine never reaches.
constexpr int kStallMs = 300;
// Written into the config by init and by most tests: 20000 ms is twice kWaitMs, so no transfer in
// those tests can fail as stalled before waitForEnd has given up.
constexpr int kPatientStallMs = 20000;
// The maxDownloadBytes init writes. downloadIsCutAtSizeBound's rows sit at 1000 bytes, 1001 bytes
// and 1,000,000 bytes.
constexpr int kMaxDownload = 1000;
// credentialsReachDeviceButNeverLog searches every reply, event and log line for this value, both
// in clear and in base64.
const QByteArray kPassword = "s3cret-pw";

// The message handler can run on whichever thread emits a message, while tests read on the main
// thread, so logLines is only touched under this mutex.
QMutex logMutex;
QStringList logLines;

// Installed as the process-wide message handler in initTestCase; it replaces Qt's default output,
// so messages are collected rather than printed, and their type and context are dropped.
void keepLogLine(QtMsgType, const QMessageLogContext&, const QString& message)
{
    QMutexLocker lock(&logMutex);
    logLines.append(message);
}

// Returns a copy taken under the lock, so the caller can iterate it without holding logMutex.
QStringList loggedLines()
{
    QMutexLocker lock(&logMutex);
    return logLines;
}

// Wraps params in a document, passes its address to the library function, copies the reply out as
// an object and hands the returned document back through VC_Release. A null reply becomes an empty
// object, which errorCode reads as 0.
QJsonObject call(Function function, const QJsonObject& params)
{
    const QJsonDocument document(params);
    QJsonDocument* reply = function(&document);
    const QJsonObject result = reply ? reply->object() : QJsonObject();
    VC_Release(reply);
    return result;
}

// QJsonValue::toInt yields 0 for a missing member, so only an explicit nonzero errorCode counts as
// a refusal.
int errorCode(const QJsonObject& reply)
{
    return reply.value(QStringLiteral("errorCode")).toInt();
}

// Random bytes, so a transfer that drops, reorders or re-encodes bytes cannot match the original
// by chance.
QByteArray randomBytes(int size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (char& byte : bytes)
        byte = char(QRandomGenerator::global()->bounded(256));
    return bytes;
}

// An unopenable or missing file gives an empty array, which compares unequal to any non-empty
// expected content.
QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// True only when the open succeeds and every byte is written; WriteOnly truncates a file that
// already exists.
bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// The parts of a multipart/form-data body by their name: {headers, body}.
QHash<QByteArray, QPair<QByteArray, QByteArray>> formParts(const HttpTestServer::Request& request)
{
    // Later parts with the same name replace earlier ones, because insert overwrites.
    QHash<QByteArray, QPair<QByteArray, QByteArray>> parts;
    const QByteArray type = request.headers.value("content-type");
    const int at = type.indexOf("boundary=");
    // Anything that is not multipart or has no boundary yields an empty hash, so
    // formUploadCarriesFieldsAndFile's size check then fails.
    if (!type.startsWith("multipart/form-data") || at < 0)
        return parts;
    // 9 is the length of "boundary=", and everything after it is taken: "multipart/form-data;
    // boundary=abc" gives abc.
    QByteArray boundary = type.mid(at + 9);
    // Quotes are stripped by dropping the first and last byte: "\"abc\"" gives abc.
    if (boundary.startsWith('"'))
        boundary = boundary.mid(1, boundary.size() - 2);
    const QByteArray separator = "--" + boundary;
    // from points at the first delimiter line; no delimiter means no parts.
    int from = request.body.indexOf(separator);
    while (from >= 0) {
        // The +2 skips the CRLF that ends the delimiter line, so start is the first header byte of
        // the part.
        const int start = from + separator.size() + 2;
        // The CRLF before the next delimiter belongs to that delimiter, not to the body, so file
        // bytes compare exactly. The closing "--boundary--" also matches here; the step after it
        // finds no further delimiter and the loop breaks.
        const int next = request.body.indexOf("\r\n" + separator, start);
        if (next < 0)
            break;
        const QByteArray part = request.body.mid(start, next - start);
        // The blank line separates a part's headers from its body; the body starts 4 bytes later.
        const int headerEnd = part.indexOf("\r\n\r\n");
        const QByteArray headers = part.left(headerEnd);
        // The first name=" in the part headers is taken, and its value runs to the next quote; 6
        // is the length of name=".
        const int nameAt = headers.indexOf("name=\"");
        const QByteArray name = headers.mid(nameAt + 6, headers.indexOf('"', nameAt + 6) - nameAt - 6);
        parts.insert(name, qMakePair(headers, part.mid(headerEnd + 4)));
        // Steps past the CRLF, so from points at the delimiter that ends this part and starts the
        // next one.
        from = next + 2;
    }
    return parts;
}

} // namespace

// Drives the library's transfer functions against a fresh HttpTestServer for each test. Every
// request names the window kWindow, events are read back through StreamEvents, log output is
// captured by keepLogLine, and file-URL opens are captured by recordOpened. Configuration goes
// through a config.json in a temporary folder, which holds downloads and files (both configured)
// and outside (never configured).
class TestVideoLibTransfers : public QObject
{
    Q_OBJECT

public slots:
    // Registered in initTestCase as the handler for file URLs, so QDesktopServices::openUrl on a
    // file URL lands here instead of opening anything; opensPageFolders compares m_opened.
    void recordOpened(const QUrl& url) { m_opened.append(url); }

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void uploadsFileByteForByte_data();
    void uploadsFileByteForByte();
    void formUploadCarriesFieldsAndFile();
    void downloadsFileWithProgress_data();
    void downloadsFileWithProgress();
    void downloadIsCutAtSizeBound_data();
    void downloadIsCutAtSizeBound();
    void stalledTransferFails_data();
    void stalledTransferFails();
    void deviceRefusalIsTheReason_data();
    void deviceRefusalIsTheReason();
    void pathOutsideFoldersIsRefused_data();
    void pathOutsideFoldersIsRefused();
    void downloadsIntoPickedFolder();
    void existingFileIsNotReplaced();
    void credentialsReachDeviceButNeverLog_data();
    void credentialsReachDeviceButNeverLog();
    void onlyHttpUrls_data();
    void onlyHttpUrls();
    void jobsPerWindowAreBounded();
    void stoppedDownloadLeavesNoFile();
    void endedTransfersAreKeptUpToBound();
    void opensPageFolders_data();
    void opensPageFolders();
    void refusedFunctionsSayWhy_data();
    void refusedFunctionsSayWhy();

private:
    // Overwrites the whole config file. Settings that are not passed drop out, so a test that
    // calls it after init loses init's values it does not repeat.
    void writeConfig(const QJsonObject& transfers);
    // The parameter object for a start call: extra, plus this window's uuid and the given url.
    QJsonObject request(const QString& url, const QJsonObject& extra = QJsonObject()) const;
    // Blocks until the given transfer has ended and returns its ending event, or an empty object
    // after kWaitMs.
    QJsonObject waitForEnd(int transferId) const;

    // The root holding config.json and the three folders; it is removed with the test object.
    QTemporaryDir m_dir;
    QString m_downloads;
    QString m_files;
    // Never configured as a library folder, so anything the library writes here counts as a write
    // outside its folders.
    QString m_outside;
    std::unique_ptr<QWidget> m_window;
    // Recreated by init before each test row, so requests, payload, status, stall and credential
    // settings never carry over.
    std::unique_ptr<HttpTestServer> m_server;
    // Folder URLs the library asked the desktop to open, in order; cleared by init.
    QList<QUrl> m_opened;
};

// Runs once, before any library call, so the library finds VIDEO_CONTROL_CONFIG already pointing
// at the temporary config.json.
void TestVideoLibTransfers::initTestCase()
{
    QVERIFY(m_dir.isValid());
    qputenv("VIDEO_CONTROL_CONFIG", m_dir.filePath(QStringLiteral("config.json")).toLocal8Bit());
    m_downloads = m_dir.filePath(QStringLiteral("downloads"));
    m_files = m_dir.filePath(QStringLiteral("files"));
    m_outside = m_dir.filePath(QStringLiteral("outside"));
    // downloads and files become downloadPath and recordPath through writeConfig; outside stays
    // unconfigured.
    for (const QString& folder : {m_downloads, m_files, m_outside})
        QVERIFY(QDir().mkpath(folder));
    // The tests read the library's events back through StreamEvents::instance().
    StreamEvents::instance().install();
    // Turns on every message level of the categories under localservice.videolib, so their lines
    // reach keepLogLine.
    QLoggingCategory::setFilterRules(QStringLiteral("localservice.videolib*=true"));
    qInstallMessageHandler(keepLogLine);
    // Qt calls the slot by name, which is why recordOpened is declared under public slots.
    QDesktopServices::setUrlHandler(QStringLiteral("file"), this, "recordOpened");
    m_window = std::make_unique<QWidget>();
    // Gives the widget the same name as the uuid the requests carry.
    m_window->setObjectName(kWindow);
}

// Each test and each data row starts from the patient stall bound and the 1000-byte download
// bound.
void TestVideoLibTransfers::init()
{
    writeConfig({{QStringLiteral("stallTimeoutMs"), kPatientStallMs},
                 {QStringLiteral("maxDownloadBytes"), kMaxDownload}});
    // Clears the events, so waitForEnd and the progress scan see only this row's events.
    StreamEvents::instance().clear();
    m_opened.clear();
    {
        // Locked, because the message handler may append at the same moment.
        QMutexLocker lock(&logMutex);
        logLines.clear();
    }
    // A failing listen aborts the row before any transfer starts.
    m_server = std::make_unique<HttpTestServer>();
    QVERIFY(m_server->listen());
}

void TestVideoLibTransfers::cleanup()
{
    // Stops the server first, then empties downloads, so names such as report.txt or clip.mp4
    // cannot collide in later rows. files and outside keep their contents.
    m_server.reset();
    QDir(m_downloads).removeRecursively();
    QDir().mkpath(m_downloads);
}

void TestVideoLibTransfers::writeConfig(const QJsonObject& transfers)
{
    // The folders go under localConfig and the transfer settings under transfers; both are written
    // on every call.
    const QJsonObject folders{{QStringLiteral("downloadPath"), m_downloads},
                              {QStringLiteral("recordPath"), m_files}};
    const QJsonObject config{{QStringLiteral("localConfig"), folders},
                             {QStringLiteral("transfers"), transfers}};
    // QVERIFY returns only from this helper, but the failure is still recorded for the running
    // test.
    QVERIFY(writeFile(m_dir.filePath(QStringLiteral("config.json")), QJsonDocument(config).toJson()));
}

QJsonObject TestVideoLibTransfers::request(const QString& url, const QJsonObject& extra) const
{
    QJsonObject params = extra;
    // uuid and url are set after extra is copied, so they override any same-named member of extra.
    // jobsPerWindowAreBounded reinserts uuid afterwards to use another window.
    params.insert(QStringLiteral("uuid"), kWindow);
    params.insert(QStringLiteral("url"), url);
    return params;
}

// The transfer's last event once it has ended: transferDone or transferFailed.
QJsonObject TestVideoLibTransfers::waitForEnd(int transferId) const
{
    QJsonObject end;
    // An empty object when it never ended: the caller's comparison then fails.
    (void)QTest::qWaitFor(
        [&] {
            // Each poll scans every event from the start, so the first ending event for this id
            // wins. qWaitFor processes events between polls, which lets the library's queued work
            // run.
            for (const StreamEvents::Event& event : StreamEvents::instance().all()) {
                const QString name = event.body.value(QStringLiteral("event")).toString();
                if (event.body.value(QStringLiteral("transferId")).toInt() == transferId &&
                    (name == QLatin1String("transferDone") || name == QLatin1String("transferFailed"))) {
                    end = event.body;
                    return true;
                }
            }
            return false;
        },
        kWaitMs);
    return end;
}

void TestVideoLibTransfers::uploadsFileByteForByte_data()
{
    // Function pointers travel as void*, because QTest columns need a registered type; the tests
    // cast them back to Function.
    QTest::addColumn<void*>("start");
    QTest::addColumn<void*>("status");
    // An empty method means no method member is sent; sent is the HTTP method the server must then
    // see.
    QTest::addColumn<QString>("method");
    QTest::addColumn<QByteArray>("sent");
    QTest::newRow("uploadFile") << reinterpret_cast<void*>(&VC_UploadFile)
                                << reinterpret_cast<void*>(&VC_GetUploadErrorInfo) << QString()
                                << QByteArray("POST");
    QTest::newRow("startAsynUpload PUT")
        << reinterpret_cast<void*>(&VC_StartAsynUpload) << reinterpret_cast<void*>(&VC_GetUploadErrorInfo)
        << QStringLiteral("PUT") << QByteArray("PUT");
    QTest::newRow("startUpgrade") << reinterpret_cast<void*>(&VC_StartUpgrade)
                                  << reinterpret_cast<void*>(&VC_UpgradeStatus) << QString()
                                  << QByteArray("POST");
}

// Starts an upload of a 3 MiB file, waits for it to end and checks that the server received
// exactly one request carrying exactly the file's bytes.
void TestVideoLibTransfers::uploadsFileByteForByte()
{
    QFETCH(void*, start);
    QFETCH(void*, status);
    QFETCH(QString, method);
    QFETCH(QByteArray, sent);
    // 3 << 20 is 3,145,728 bytes.
    const QByteArray content = randomBytes(3 << 20);
    const QString path = QDir(m_files).filePath(QStringLiteral("firmware.bin"));
    QVERIFY(writeFile(path, content));
    QJsonObject extra{{QStringLiteral("filepath"), path}};
    // Only the PUT row sends a method; the other rows expect the library's POST.
    if (!method.isEmpty())
        extra.insert(QStringLiteral("method"), method);
    const QJsonObject reply = call(reinterpret_cast<Function>(start), request(m_server->url("/up"), extra));
    QCOMPARE(errorCode(reply), 0);
    QCOMPARE(reply.value(QStringLiteral("state")).toString(), QStringLiteral("running"));
    const int id = reply.value(QStringLiteral("transferId")).toInt();

    const QJsonObject end = waitForEnd(id);
    QCOMPARE(end.value(QStringLiteral("event")).toString(), QStringLiteral("transferDone"));
    // Exactly one request, so the body was neither retried nor split across several requests.
    QCOMPARE(m_server->requests().size(), 1);
    const HttpTestServer::Request& received = m_server->requests().constFirst();
    QCOMPARE(received.method, sent);
    QCOMPARE(received.target, QByteArray("/up"));
    QVERIFY(received.body == content);
    // The last transferProgress event of the row must report 100.
    QCOMPARE(StreamEvents::instance()
                 .last(QStringLiteral("transferProgress"))
                 .value(QStringLiteral("progress"))
                 .toInt(),
             100);
    // The status functions are asked by transferId. httpStatus 200 is what the server answered,
    // since this row never calls setStatus.
    const QJsonObject after = call(reinterpret_cast<Function>(status), {{QStringLiteral("transferId"), id}});
    QCOMPARE(after.value(QStringLiteral("state")).toString(), QStringLiteral("done"));
    QCOMPARE(after.value(QStringLiteral("httpStatus")).toInt(), 200);
}

void TestVideoLibTransfers::formUploadCarriesFieldsAndFile()
{
    // A 200,000-byte file sent as the part named by fileField, next to two text fields.
    const QByteArray content = randomBytes(200000);
    const QString path = QDir(m_files).filePath(QStringLiteral("cameras.xml"));
    QVERIFY(writeFile(path, content));
    const QJsonObject fields{{QStringLiteral("channel"), QStringLiteral("3")},
                             {QStringLiteral("mode"), QStringLiteral("full")}};
    const QJsonObject reply =
        call(VC_StartFormAsynUpload,
             request(m_server->url("/form"), {{QStringLiteral("filepath"), path},
                                              {QStringLiteral("fileField"), QStringLiteral("upload")},
                                              {QStringLiteral("fields"), fields}}));
    QCOMPARE(errorCode(reply), 0);
    const int id = reply.value(QStringLiteral("transferId")).toInt();
    QCOMPARE(waitForEnd(id).value(QStringLiteral("event")).toString(), QStringLiteral("transferDone"));

    QCOMPARE(m_server->requests().size(), 1);
    const auto parts = formParts(m_server->requests().constFirst());
    // Three parts: channel, mode and the file part named upload.
    QCOMPARE(parts.size(), 3);
    QCOMPARE(parts.value("channel").second, QByteArray("3"));
    QCOMPARE(parts.value("mode").second, QByteArray("full"));
    // The filename attribute carries the file's base name, not the full path given in filepath.
    QVERIFY(parts.value("upload").first.contains("filename=\"cameras.xml\""));
    QVERIFY(parts.value("upload").second == content);
    // Asked by uuid alone: the status is expected to describe this window's latest form upload,
    // hence the id check.
    const QJsonObject status = call(VC_GetFormUploadErrorInfo, {{QStringLiteral("uuid"), kWindow}});
    QCOMPARE(status.value(QStringLiteral("transferId")).toInt(), id);
    QCOMPARE(status.value(QStringLiteral("state")).toString(), QStringLiteral("done"));
}

void TestVideoLibTransfers::downloadsFileWithProgress_data()
{
    QTest::addColumn<void*>("start");
    QTest::addColumn<bool>("sendLength");
    QTest::addColumn<QString>("name");
    // Every row downloads the same name. The one row whose sendLength is false covers a reply
    // without a known length.
    QTest::newRow("downloadFile") << reinterpret_cast<void*>(&VC_Download) << true
                                  << QStringLiteral("clip.mp4");
    QTest::newRow("startAsyncDownload, no length")
        << reinterpret_cast<void*>(&VC_StartDownload) << false << QStringLiteral("clip.mp4");
    QTest::newRow("exportDeviceLog") << reinterpret_cast<void*>(&VC_ExportDeviceLog) << true
                                     << QStringLiteral("clip.mp4");
    QTest::newRow("exportDeviceConfig")
        << reinterpret_cast<void*>(&VC_ExportDeviceConfig) << true << QStringLiteral("clip.mp4");
}

void TestVideoLibTransfers::downloadsFileWithProgress()
{
    QFETCH(void*, start);
    QFETCH(bool, sendLength);
    QFETCH(QString, name);
    // Rewrites the config without maxDownloadBytes; otherwise the 4 MiB payload, 4,194,304 bytes,
    // would pass init's 1000-byte bound and be cut.
    writeConfig({{QStringLiteral("stallTimeoutMs"), kPatientStallMs}});
    const QByteArray content = randomBytes(4 << 20);
    m_server->setPayload(content);
    m_server->setSendLength(sendLength);
    const QJsonObject reply =
        call(reinterpret_cast<Function>(start), request(m_server->url("/files/" + name)));
    QCOMPARE(errorCode(reply), 0);
    const int id = reply.value(QStringLiteral("transferId")).toInt();
    // The file is expected to be named after the URL's last path segment, inside the configured
    // downloads folder.
    const QString expected = QDir(m_downloads).filePath(name);
    QCOMPARE(reply.value(QStringLiteral("filepath")).toString(), expected);

    const QJsonObject end = waitForEnd(id);
    QCOMPARE(end.value(QStringLiteral("event")).toString(), QStringLiteral("transferDone"));
    QCOMPARE(end.value(QStringLiteral("progress")).toInt(), 100);
    QCOMPARE(end.value(QStringLiteral("filepath")).toString(), expected);
    QVERIFY(readAll(expected) == content);
    // previous starts at -1. With a length it must climb without ever falling and end at 100;
    // without one no transferProgress event may appear, so it stays -1.
    int previous = -1;
    for (const StreamEvents::Event& event : StreamEvents::instance().all()) {
        // Every event of the row, not only progress events, must be delivered to m_window.
        QCOMPARE(event.widget, m_window.get());
        if (event.body.value(QStringLiteral("event")).toString() != QLatin1String("transferProgress"))
            continue;
        const int progress = event.body.value(QStringLiteral("progress")).toInt();
        QVERIFY(progress >= previous);
        previous = progress;
    }
    QCOMPARE(previous, sendLength ? 100 : -1);
    const QJsonObject path = call(VC_GetDownFilePath, {{QStringLiteral("transferId"), id}});
    QCOMPARE(path.value(QStringLiteral("filepath")).toString(), expected);
    const QJsonObject progress = call(VC_GetDownloadProgress, {{QStringLiteral("uuid"), kWindow}});
    // The window's progress is still 100 after the transfer has ended.
    QCOMPARE(progress.value(QStringLiteral("progress")).toInt(), 100);
}

void TestVideoLibTransfers::downloadIsCutAtSizeBound_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<bool>("sendLength");
    QTest::addColumn<bool>("done");
    // At exactly 1000 bytes the download must succeed, whether or not the length is announced. At
    // 1001 or more it must fail, even when no length warns the library in advance.
    QTest::newRow("at the bound") << kMaxDownload << true << true;
    QTest::newRow("at the bound, no length") << kMaxDownload << false << true;
    QTest::newRow("one byte more, announced") << kMaxDownload + 1 << true << false;
    QTest::newRow("one byte more, unannounced") << kMaxDownload + 1 << false << false;
    QTest::newRow("far more, unannounced") << kMaxDownload * 1000 << false << false;
}

void TestVideoLibTransfers::downloadIsCutAtSizeBound()
{
    QFETCH(int, size);
    QFETCH(bool, sendLength);
    QFETCH(bool, done);
    const QByteArray content = randomBytes(size);
    m_server->setPayload(content);
    m_server->setSendLength(sendLength);
    const QJsonObject reply = call(VC_StartDownload, request(m_server->url("/big.bin")));
    QCOMPARE(errorCode(reply), 0);
    // The path is taken from the start reply, because a failed download must leave nothing there.
    const QString path = reply.value(QStringLiteral("filepath")).toString();
    const QJsonObject end = waitForEnd(reply.value(QStringLiteral("transferId")).toInt());
    if (done) {
        QCOMPARE(end.value(QStringLiteral("event")).toString(), QStringLiteral("transferDone"));
        QVERIFY(readAll(path) == content);
        return;
    }
    QCOMPARE(end.value(QStringLiteral("event")).toString(), QStringLiteral("transferFailed"));
    QCOMPARE(end.value(QStringLiteral("reason")).toString(), QStringLiteral("tooLarge"));
    QCOMPARE(end.value(QStringLiteral("message")).toString(),
             QStringLiteral("the file is larger than allowed"));
    // A partial file must not remain under the name the page was given.
    QVERIFY2(!QFile::exists(path), "a cut download must not stay as if it were the file");
    // Asked by uuid, the window's download status must also report the failure and its reason.
    const QJsonObject status = call(VC_GetDownloadStatus, {{QStringLiteral("uuid"), kWindow}});
    QCOMPARE(status.value(QStringLiteral("state")).toString(), QStringLiteral("failed"));
    QCOMPARE(status.value(QStringLiteral("reason")).toString(), QStringLiteral("tooLarge"));
}

void TestVideoLibTransfers::stalledTransferFails_data()
{
    QTest::addColumn<bool>("upload");
    QTest::newRow("download") << false;
    QTest::newRow("upload") << true;
}

void TestVideoLibTransfers::stalledTransferFails()
{
    QFETCH(bool, upload);
    // A 300 ms stall bound, far below kWaitMs, so the stall is detected while waitForEnd is still
    // polling.
    writeConfig({{QStringLiteral("stallTimeoutMs"), kStallMs}});
    m_server->setPayload(randomBytes(kMaxDownload));
    m_server->setStallAfter(10);
    const QString file = QDir(m_files).filePath(QStringLiteral("small.bin"));
    // The upload row sends this 5-byte file; the download row never uses it.
    QVERIFY(writeFile(file, "small"));
    const QJsonObject reply =
        upload
            ? call(VC_StartAsynUpload, request(m_server->url("/stall"), {{QStringLiteral("filepath"), file}}))
            : call(VC_StartDownload, request(m_server->url("/stall")));
    QCOMPARE(errorCode(reply), 0);
    const QJsonObject end = waitForEnd(reply.value(QStringLiteral("transferId")).toInt());
    QCOMPARE(end.value(QStringLiteral("event")).toString(), QStringLiteral("transferFailed"));
    QCOMPARE(end.value(QStringLiteral("reason")).toString(), QStringLiteral("stalled"));
    // Only a download has a target path that must be gone.
    if (!upload)
        QVERIFY(!QFile::exists(reply.value(QStringLiteral("filepath")).toString()));
}

void TestVideoLibTransfers::deviceRefusalIsTheReason_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("reason");
    // The expected mapping: 404 gives notFound, 403 gives unauthorized, and any other refusal,
    // such as 500, gives httpError.
    QTest::newRow("404") << 404 << QStringLiteral("notFound");
    QTest::newRow("403") << 403 << QStringLiteral("unauthorized");
    QTest::newRow("500") << 500 << QStringLiteral("httpError");
}

void TestVideoLibTransfers::deviceRefusalIsTheReason()
{
    QFETCH(int, status);
    QFETCH(QString, reason);
    m_server->setStatus(status);
    // The server sends a body with the error status, so a download that saved any body would leave
    // a file behind.
    m_server->setPayload("<html>error page</html>");
    const QJsonObject reply = call(VC_StartDownload, request(m_server->url("/missing")));
    const QJsonObject end = waitForEnd(reply.value(QStringLiteral("transferId")).toInt());
    QCOMPARE(end.value(QStringLiteral("reason")).toString(), reason);
    QCOMPARE(end.value(QStringLiteral("httpStatus")).toInt(), status);
    QVERIFY2(!QFile::exists(reply.value(QStringLiteral("filepath")).toString()),
             "an error page is not the file");
}

void TestVideoLibTransfers::pathOutsideFoldersIsRefused_data()
{
    QTest::addColumn<void*>("function");
    QTest::addColumn<QJsonObject>("members");
    // Each row uses a path that leaves the configured folders by being outside them, by following
    // a link, by being relative, by naming a folder as the upgrade file, or by a name that climbs
    // with "..".
    const QString outsideFile = QDir(m_outside).filePath(QStringLiteral("secret.bin"));
    QVERIFY(writeFile(outsideFile, "secret"));
    const QString link = QDir(m_files).filePath(QStringLiteral("link.bin"));
    // QFile::link does not replace an existing name, so any earlier link is removed first.
    QFile::remove(link);
    QVERIFY(QFile::link(outsideFile, link));
    const QString folderLink = QDir(m_files).filePath(QStringLiteral("elsewhere"));
    QFile::remove(folderLink);
    QVERIFY(QFile::link(m_outside, folderLink));
    auto* upload = reinterpret_cast<void*>(&VC_StartAsynUpload);
    auto* download = reinterpret_cast<void*>(&VC_StartDownload);
    QTest::newRow("upload of a file outside")
        << upload << QJsonObject{{QStringLiteral("filepath"), outsideFile}};
    QTest::newRow("upload through a link out") << upload << QJsonObject{{QStringLiteral("filepath"), link}};
    QTest::newRow("upload of a relative path")
        << upload << QJsonObject{{QStringLiteral("filepath"), QStringLiteral("files/firmware.bin")}};
    QTest::newRow("upgrade with a folder")
        << reinterpret_cast<void*>(&VC_StartUpgrade) << QJsonObject{{QStringLiteral("filepath"), m_files}};
    QTest::newRow("download to a file outside")
        << download
        << QJsonObject{{QStringLiteral("filepath"), QDir(m_outside).filePath(QStringLiteral("x.bin"))}};
    QTest::newRow("download into a folder outside")
        << download << QJsonObject{{QStringLiteral("directory"), m_outside}};
    QTest::newRow("download through a folder link out")
        << download << QJsonObject{{QStringLiteral("directory"), folderLink}};
    QTest::newRow("download with a name that climbs")
        << download << QJsonObject{{QStringLiteral("fileName"), QStringLiteral("../outside/x.bin")}};
    QTest::newRow("log export to a file outside")
        << reinterpret_cast<void*>(&VC_ExportDeviceLog)
        << QJsonObject{{QStringLiteral("filepath"), QDir(m_outside).filePath(QStringLiteral("log.txt"))}};
}

// Each refusal must come back at once: -1, no transferId, no request reaching the server, and no
// new file in outside.
void TestVideoLibTransfers::pathOutsideFoldersIsRefused()
{
    QFETCH(void*, function);
    QFETCH(QJsonObject, members);
    m_server->setPayload("data");
    const QJsonObject reply =
        call(reinterpret_cast<Function>(function), request(m_server->url("/x.bin"), members));
    QCOMPARE(errorCode(reply), -1);
    QVERIFY(!reply.contains(QStringLiteral("transferId")));
    // Gives a request that had been started anyway time to reach the server before the check.
    QTest::qWait(50);
    QVERIFY(m_server->requests().isEmpty());
    // One file, secret.bin. The links live in files, and QDir::Files leaves out folders such as
    // picked.
    QCOMPARE(QDir(m_outside).entryList(QDir::Files).size(), 1);
}

void TestVideoLibTransfers::downloadsIntoPickedFolder()
{
    // picked lies inside the unconfigured outside folder; after the file browser hands it back
    // through VIDEO_CONTROL_BROWSE, the test expects downloads into it to be accepted.
    const QString picked = QDir(m_outside).filePath(QStringLiteral("picked"));
    QVERIFY(QDir().mkpath(picked));
    qputenv("VIDEO_CONTROL_BROWSE", picked.toLocal8Bit());
    VC_Release(VC_OpenFileBrowser(nullptr));
    // Unset right after the browser call, so no later row gets the picked folder.
    qunsetenv("VIDEO_CONTROL_BROWSE");
    m_server->setPayload("picked data");
    const QJsonObject reply =
        call(VC_Download,
             request(m_server->url("/p.bin"), {{QStringLiteral("directory"), picked},
                                               {QStringLiteral("fileName"), QStringLiteral("saved.bin")}}));
    QCOMPARE(errorCode(reply), 0);
    QCOMPARE(waitForEnd(reply.value(QStringLiteral("transferId")).toInt())
                 .value(QStringLiteral("event"))
                 .toString(),
             QStringLiteral("transferDone"));
    QCOMPARE(readAll(QDir(picked).filePath(QStringLiteral("saved.bin"))), QByteArray("picked data"));
}

// With report.txt already present, the export is expected to go to report_1.txt, and the existing
// file must keep its content.
void TestVideoLibTransfers::existingFileIsNotReplaced()
{
    const QString existing = QDir(m_downloads).filePath(QStringLiteral("report.txt"));
    QVERIFY(writeFile(existing, "the user's report"));
    m_server->setPayload("the device's report");
    const QJsonObject reply =
        call(VC_ExportDeviceConfig,
             request(m_server->url("/config"), {{QStringLiteral("fileName"), QStringLiteral("report.txt")}}));
    QCOMPARE(errorCode(reply), 0);
    const QString taken = QDir(m_downloads).filePath(QStringLiteral("report_1.txt"));
    QCOMPARE(reply.value(QStringLiteral("filepath")).toString(), taken);
    const QJsonObject end = waitForEnd(reply.value(QStringLiteral("transferId")).toInt());
    QCOMPARE(end.value(QStringLiteral("filepath")).toString(), taken);
    QCOMPARE(readAll(existing), QByteArray("the user's report"));
    QCOMPARE(readAll(taken), QByteArray("the device's report"));
}

void TestVideoLibTransfers::credentialsReachDeviceButNeverLog_data()
{
    QTest::addColumn<bool>("inUrl");
    QTest::addColumn<QByteArray>("password");
    QTest::addColumn<bool>("accepted");
    // Credentials arrive either as user and password members or in the URL; the wrong-password row
    // expects an unauthorized ending.
    QTest::newRow("members") << false << kPassword << true;
    QTest::newRow("in the URL") << true << kPassword << true;
    QTest::newRow("wrong password") << false << QByteArray("wrong-pw-123") << false;
}

void TestVideoLibTransfers::credentialsReachDeviceButNeverLog()
{
    QFETCH(bool, inUrl);
    QFETCH(QByteArray, password);
    QFETCH(bool, accepted);
    // The server is set to accept only admin with kPassword.
    m_server->setRequiredCredentials("admin:" + kPassword);
    m_server->setPayload("log lines");
    QString url = m_server->url("/log");
    QJsonObject members;
    if (inUrl) {
        url.replace(QStringLiteral("http://"),
                    QStringLiteral("http://admin:%1@").arg(QString::fromLatin1(password)));
    } else {
        members.insert(QStringLiteral("user"), QStringLiteral("admin"));
        members.insert(QStringLiteral("password"), QString::fromLatin1(password));
    }
    const QJsonObject reply = call(VC_ExportDeviceLog, request(url, members));
    // The start succeeds even for the wrong password; the refusal shows only in the ending event.
    QCOMPARE(errorCode(reply), 0);
    const int id = reply.value(QStringLiteral("transferId")).toInt();
    const QJsonObject end = waitForEnd(id);
    if (accepted) {
        QCOMPARE(end.value(QStringLiteral("event")).toString(), QStringLiteral("transferDone"));
        // The credentials must reach the device as a Basic Authorization header, the base64 of
        // "admin:" plus the password.
        QCOMPARE(m_server->requests().constLast().headers.value("authorization"),
                 "Basic " + QByteArray("admin:" + kPassword).toBase64());
    } else {
        QCOMPARE(end.value(QStringLiteral("reason")).toString(), QStringLiteral("unauthorized"));
    }
    // The status reply, the start reply and the ending event are joined, and none of them may
    // contain the password.
    const QString shown =
        QJsonDocument(call(VC_GetDownloadStatus, {{QStringLiteral("transferId"), id}})).toJson() +
        QJsonDocument(reply).toJson() + QJsonDocument(end).toJson();
    QVERIFY(!shown.contains(QString::fromLatin1(password)));
    const QStringList lines = loggedLines();
    // m_server->url("/log") has no user part, so the log must name the URL with the credentials
    // stripped.
    QVERIFY2(lines.join(QLatin1Char('\n')).contains(m_server->url("/log")),
             "the log names the transfer's URL");
    for (const QString& line : lines) {
        QVERIFY2(!line.contains(QString::fromLatin1(password)), qPrintable(line));
        // Also rejects the base64 of the password alone.
        QVERIFY2(!line.contains(QString::fromLatin1(password.toBase64())), qPrintable(line));
    }
}

void TestVideoLibTransfers::onlyHttpUrls_data()
{
    QTest::addColumn<QString>("url");
    // Rows for schemes other than http, a missing scheme, a missing host and an empty URL.
    QTest::newRow("ftp") << QStringLiteral("ftp://127.0.0.1/x.bin");
    QTest::newRow("file") << QStringLiteral("file:///etc/passwd");
    QTest::newRow("rtsp") << QStringLiteral("rtsp://127.0.0.1/x");
    QTest::newRow("no scheme") << QStringLiteral("127.0.0.1/x.bin");
    QTest::newRow("no host") << QStringLiteral("http:///x.bin");
    QTest::newRow("empty") << QString();
}

void TestVideoLibTransfers::onlyHttpUrls()
{
    QFETCH(QString, url);
    const QString file = QDir(m_files).filePath(QStringLiteral("small.bin"));
    QVERIFY(writeFile(file, "small"));
    // Both a download and an upload must be refused, and the download's errorModule must name the
    // accepted schemes.
    const QJsonObject download = call(VC_StartDownload, request(url));
    QCOMPARE(errorCode(download), -1);
    QVERIFY(
        download.value(QStringLiteral("errorModule")).toString().contains(QStringLiteral("http or https")));
    QCOMPARE(errorCode(call(VC_UploadFile, request(url, {{QStringLiteral("filepath"), file}}))), -1);
    // A refused download must not create a file either.
    QCOMPARE(QDir(m_downloads).entryList(QDir::Files).size(), 0);
}

void TestVideoLibTransfers::jobsPerWindowAreBounded()
{
    // A bound of 2 jobs per window, while the patient stall bound keeps the slow transfers running
    // for the whole test.
    constexpr int kBound = 2;
    writeConfig(
        {{QStringLiteral("maxJobsPerWindow"), kBound}, {QStringLiteral("stallTimeoutMs"), kPatientStallMs}});
    m_server->setPayload(randomBytes(100));
    // The server is told to stall, so the started downloads stay running and hold their slots.
    m_server->setStallAfter(0);
    QList<int> ids;
    for (int index = 0; index < kBound; ++index) {
        const QJsonObject reply = call(VC_StartDownload, request(m_server->url("/slow")));
        QCOMPARE(errorCode(reply), 0);
        ids.append(reply.value(QStringLiteral("transferId")).toInt());
    }
    // A third download in the same window is refused, and its errorModule names the setting.
    const QJsonObject refused = call(VC_StartDownload, request(m_server->url("/slow")));
    QCOMPARE(errorCode(refused), -1);
    QVERIFY(
        refused.value(QStringLiteral("errorModule")).toString().contains(QStringLiteral("maxJobsPerWindow")));
    // Another window's jobs are counted separately, so its download is accepted.
    QJsonObject otherWindow = request(m_server->url("/slow"));
    otherWindow.insert(QStringLiteral("uuid"), QStringLiteral("{another-window}"));
    const QJsonObject other = call(VC_StartDownload, otherWindow);
    QCOMPARE(errorCode(other), 0);
    ids.append(other.value(QStringLiteral("transferId")).toInt());

    // Stopping one job frees a slot, so the next start in kWindow succeeds.
    const QJsonObject stopped = call(VC_StopDownload, {{QStringLiteral("transferId"), ids.constFirst()}});
    QCOMPARE(stopped.value(QStringLiteral("state")).toString(), QStringLiteral("stopped"));
    const QJsonObject again = call(VC_StartDownload, request(m_server->url("/slow")));
    QCOMPARE(errorCode(again), 0);
    ids.append(again.value(QStringLiteral("transferId")).toInt());
    // Stops every started transfer, so none outlives the test; each reply is released.
    for (int id : qAsConst(ids))
        VC_Release(VC_StopDownload(
            std::make_unique<QJsonDocument>(QJsonObject{{QStringLiteral("transferId"), id}}).get()));
}

void TestVideoLibTransfers::stoppedDownloadLeavesNoFile()
{
    writeConfig({{QStringLiteral("stallTimeoutMs"), kPatientStallMs}});
    m_server->setPayload(randomBytes(100));
    // The server is expected to hold the 100-byte download at 50 bytes, which is progress 50.
    m_server->setStallAfter(50);
    const QJsonObject reply = call(VC_StartDownload, request(m_server->url("/part.bin")));
    QCOMPARE(errorCode(reply), 0);
    const QString path = reply.value(QStringLiteral("filepath")).toString();
    QTRY_COMPARE(call(VC_GetDownloadProgress, {{QStringLiteral("uuid"), kWindow}})
                     .value(QStringLiteral("progress"))
                     .toInt(),
                 50);
    // Stopped by uuid while running; the partial file must be gone afterwards.
    const QJsonObject stopped = call(VC_StopDownload, {{QStringLiteral("uuid"), kWindow}});
    QCOMPARE(stopped.value(QStringLiteral("state")).toString(), QStringLiteral("stopped"));
    QVERIFY(!QFile::exists(path));
    // An unknown transferId is refused.
    QCOMPARE(errorCode(call(VC_StopDownload, {{QStringLiteral("transferId"), 999999}})), -1);
}

void TestVideoLibTransfers::endedTransfersAreKeptUpToBound()
{
    m_server->setPayload("x");
    // An id counts as known while the library still answers its status with errorCode 0.
    const auto known = [](int id) {
        return errorCode(call(VC_GetDownloadStatus, {{QStringLiteral("transferId"), id}})) == 0;
    };
    QList<int> ids;
    // Runs kMaxEndedJobs + 1 downloads, each waited for before the next starts. With kMaxEndedJobs
    // at N, the first id must be kept after N ends and dropped after N + 1.
    for (int index = 0; index <= OpenVideo::TransferManager::kMaxEndedJobs; ++index) {
        const QJsonObject reply = call(VC_StartDownload, request(m_server->url("/x.bin")));
        QCOMPARE(errorCode(reply), 0);
        ids.append(reply.value(QStringLiteral("transferId")).toInt());
        QCOMPARE(waitForEnd(ids.constLast()).value(QStringLiteral("event")).toString(),
                 QStringLiteral("transferDone"));
        if (index + 1 == OpenVideo::TransferManager::kMaxEndedJobs) {
            // Lets pending work finish before the first id is checked.
            QCoreApplication::processEvents();
            QVERIFY(known(ids.constFirst()));
        }
    }
    // Only the oldest ended transfer is dropped, so the second and the newest ones stay known.
    QTRY_VERIFY(!known(ids.constFirst()));
    QVERIFY(known(ids.at(1)));
    QVERIFY(known(ids.constLast()));
}

void TestVideoLibTransfers::opensPageFolders_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("opened");
    const QString file = QDir(m_files).filePath(QStringLiteral("shown.bin"));
    QVERIFY(writeFile(file, "shown"));
    // A configured folder opens itself, and a file inside one opens its folder. A folder outside
    // the configured ones, a missing folder and a relative path are refused.
    QTest::newRow("configured folder") << m_downloads << m_downloads;
    QTest::newRow("a file in a configured folder") << file << m_files;
    QTest::newRow("folder outside") << m_outside << QString();
    QTest::newRow("missing folder") << QDir(m_files).filePath(QStringLiteral("none")) << QString();
    QTest::newRow("relative") << QStringLiteral("files") << QString();
}

void TestVideoLibTransfers::opensPageFolders()
{
    QFETCH(QString, path);
    QFETCH(QString, opened);
    const QJsonObject reply = call(VC_OpenDirectory, {{QStringLiteral("path"), path}});
    if (opened.isEmpty()) {
        QCOMPARE(errorCode(reply), -1);
        QVERIFY(m_opened.isEmpty());
        return;
    }
    QCOMPARE(errorCode(reply), 0);
    // Compared with the canonical path, so a temporary root reached through a symbolic link still
    // matches what the library opened.
    QCOMPARE(m_opened, QList<QUrl>{QUrl::fromLocalFile(QFileInfo(opened).canonicalFilePath())});
}

void TestVideoLibTransfers::refusedFunctionsSayWhy_data()
{
    QTest::addColumn<void*>("function");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("reason");
    // Each row names an unsupported function and the reason it must give.
    QTest::newRow("USB") << reinterpret_cast<void*>(&VC_GetUSBCardSerial)
                         << QStringLiteral("VC_GetUSBCardSerial")
                         << QStringLiteral("USB cards are a vendor device this library cannot reach");
    QTest::newRow("secret key")
        << reinterpret_cast<void*>(&VC_SetSecretKey) << QStringLiteral("VC_SetSecretKey")
        << QStringLiteral(
               "the secret-key functions belong to the vendor's encryption and have no open equivalent");
    QTest::newRow("decrypt")
        << reinterpret_cast<void*>(&VC_GetDecryptString) << QStringLiteral("VC_GetDecryptString")
        << QStringLiteral(
               "the string encryption belongs to the vendor's encryption and has no open equivalent");
    QTest::newRow("alarm channel")
        << reinterpret_cast<void*>(&VC_StopAlarmChan) << QStringLiteral("VC_StopAlarmChan")
        << QStringLiteral(
               "alarm channels are the vendor's private device protocol, which this library does not speak");
    QTest::newRow("camera list import")
        << reinterpret_cast<void*>(&VC_GetIpcImportErrorInfo) << QStringLiteral("VC_GetIpcImportErrorInfo")
        << QStringLiteral("this library imports no camera lists, so it has no import error to report");
}

void TestVideoLibTransfers::refusedFunctionsSayWhy()
{
    QFETCH(void*, function);
    QFETCH(QString, name);
    QFETCH(QString, reason);
    // Called with an empty object; the refusal must read exactly "<name>: <reason>".
    const QJsonObject reply = call(reinterpret_cast<Function>(function), QJsonObject());
    QCOMPARE(errorCode(reply), -1);
    QCOMPARE(reply.value(QStringLiteral("errorModule")).toString(), name + QStringLiteral(": ") + reason);
}

// QTEST_MAIN provides the application object and event loop that the widget, qWaitFor and the QTRY
// macros rely on.
QTEST_MAIN(TestVideoLibTransfers)
#include "tst_videolib_transfers.moc"
