/*
 * Tests video.getSlfPointList by calling MessageDispatch directly, with no server in between. Each
 * test builds a fresh WindowControlManager over a SimulatedDesktop, a dispatcher and a path
 * registry that allows every file in one temporary folder. Requests go in as JSON text, and
 * replies are caught with a QSignalSpy on messageResponse, whose first argument is the page uuid
 * and whose second is the reply text. The data-driven test checks files made of a header line and
 * lines of five numbers. The slow-job test reads from a FIFO so the library's read blocks until
 * the test writes, and checks that other commands are answered in the meantime.
 */
#include "dispatch/MessageDispatch.h"
#include "dispatch/ValidPathRegistry.h"
#include "native/SimulatedDesktop.h"
#include "util/ValidPathList.h"
#include "windows/WindowControlManager.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

// How long a test waits for the job's library call to open the file it is fed through.
constexpr int kReaderWaitMs = 5000;

// Text rather than bytes, because dispatchMessage takes a string.
QString compact(const QJsonObject& object)
{
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

QJsonObject parsed(const QString& text)
{
    return QJsonDocument::fromJson(text.toUtf8()).object();
}

// Sequence "s1" and key "k" are fixed, and expected replies are built with the same sequence.
QJsonObject pointListRequest(const QString& uuid, const QString& filePath)
{
    return {{"cmd", "video.getSlfPointList"},
            {"uuid", uuid},
            {"sequence", "s1"},
            {"filePath", filePath},
            {"key", "k"}};
}

// Every page may read the files of one folder.
class FolderPaths : public ValidPathRegistry
{
public:
    // Picks are ignored, so nothing can widen what a page may read, and the uuid plays no part in
    // the check.
    explicit FolderPaths(const QString& folder) { m_list.addValidFolder(folder); }
    void addValidPath(const QString&, const QString&) override {}
    bool isValidPath(const QString&, const QString& path) override { return m_list.isValidPath(path); }

private:
    ValidPathList m_list;
};

// Writes text into a FIFO once the library has opened it for reading; false when it never does.
bool feedFifo(const QString& path, const QByteArray& text)
{
    // Opening a FIFO for writing with O_NONBLOCK fails until a reader has it open, so the open is
    // retried every 5 ms until kReaderWaitMs has passed.
    QElapsedTimer waited;
    waited.start();
    int fd = -1;
    while ((fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_NONBLOCK)) < 0) {
        if (waited.elapsed() > kReaderWaitMs)
            return false;
        QTest::qWait(5);
    }
    // Closing after the write lets the reader see end of file.
    const bool written = ::write(fd, text.constData(), size_t(text.size())) == text.size();
    ::close(fd);
    return written;
}

} // namespace

class tst_VideoSlfPointList : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void pointsOfFile_data();
    void pointsOfFile();

    void repliesOvertakeASlowJob();

private:
    QString writeFile(const QString& name, const QByteArray& content);

    // Holds the files each test reads; it is created once for the whole run.
    QTemporaryDir m_dir;
    // Each of these is rebuilt by init, so replies and registrations never carry over from one
    // test to the next.
    std::unique_ptr<FolderPaths> m_paths;
    SimulatedDesktop m_desktop;
    std::unique_ptr<WindowControlManager> m_windows;
    std::unique_ptr<MessageDispatch> m_dispatch;
};

void tst_VideoSlfPointList::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // The library folder comes from LOCALSERVICE_BIN_DIR, falling back to the test binary's own
    // folder.
    const QString bin = qEnvironmentVariable("LOCALSERVICE_BIN_DIR", QCoreApplication::applicationDirPath());
    if (!QFile::exists(QDir(bin).filePath("libslf.so")))
        QSKIP("the stand-in SLF library is not built");
}

void tst_VideoSlfPointList::init()
{
    // The registry and the window manager are built before the dispatcher, which takes a reference
    // to the manager and is handed a raw pointer to the registry.
    m_paths = std::make_unique<FolderPaths>(m_dir.path());
    m_windows = std::make_unique<WindowControlManager>(m_desktop);
    m_dispatch = std::make_unique<MessageDispatch>(*m_windows);
    m_dispatch->setPathRegistry(m_paths.get());
}

void tst_VideoSlfPointList::cleanup()
{
    // Torn down in the reverse order, so the dispatcher never outlives what it points to.
    m_dispatch.reset();
    m_windows.reset();
    m_paths.reset();
}

QString tst_VideoSlfPointList::writeFile(const QString& name, const QByteArray& content)
{
    const QString path = m_dir.filePath(name);
    QFile file(path);
    // An empty string on failure; the request would then name an empty path.
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
        return QString();
    return path;
}

void tst_VideoSlfPointList::pointsOfFile_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<int>("errorCode");
    QTest::addColumn<QJsonArray>("points");

    // Values pass through float before becoming double, so 0.1 is compared as the float nearest
    // 0.1, not as the double 0.1.
    const auto point = [](float x, float y, float p, float t, float z) {
        return QJsonObject{
            {"x", double(x)}, {"y", double(y)}, {"p", double(p)}, {"t", double(t)}, {"z", double(z)}};
    };
    // The blank line is skipped, and 1e3 reads as 1000.
    QTest::newRow("three points") << QByteArray("SLF1\n1 2 3 4 5\n0.1 -2.5 0 1e3 7\n\n6 7 8 9 10\n") << 0
                                  << QJsonArray{point(1, 2, 3, 4, 5), point(0.1f, -2.5f, 0, 1000, 7),
                                                point(6, 7, 8, 9, 10)};
    QTest::newRow("header only") << QByteArray("SLF1\n") << 0 << QJsonArray{};
    // A three-number line makes the whole file fail with -1 and no points.
    QTest::newRow("malformed line") << QByteArray("SLF1\n1 2 3\n") << -1 << QJsonArray{};
    // Empty content means no file is written, and the request names absent.slf.
    QTest::newRow("missing file") << QByteArray() << -1 << QJsonArray{};
}

void tst_VideoSlfPointList::pointsOfFile()
{
    QFETCH(QByteArray, content);
    QFETCH(int, errorCode);
    QFETCH(QJsonArray, points);

    // The data tag names the file, e.g. "three points.slf".
    const QString path = content.isEmpty() ? m_dir.filePath("absent.slf")
                                           : writeFile(QTest::currentDataTag() + QString(".slf"), content);
    QSignalSpy replies(m_dispatch.get(), &MessageDispatch::messageResponse);
    m_dispatch->dispatchMessage(compact(pointListRequest("{page}", path)));

    // The handler returns at once; the reply arrives queued.
    QTRY_COMPARE(replies.count(), 1);
    QCOMPARE(replies.first().at(0).toString(), QStringLiteral("{page}"));
    // The whole reply is compared, so an extra field fails the test; points are expected only on
    // success.
    QJsonObject expected{
        {"uuid", "{page}"}, {"sequence", "s1"}, {"errorModule", 0}, {"errorCode", errorCode}};
    if (errorCode == 0)
        expected.insert("points", points);
    QCOMPARE(parsed(replies.first().at(1).toString()), expected);
}

// While a job waits for its file, a window command and a second point list are answered.
void tst_VideoSlfPointList::repliesOvertakeASlowJob()
{
    // The library's read of this FIFO blocks until feedFifo writes, which holds the first job.
    const QString fifo = m_dir.filePath("slow.slf");
    QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString quick = writeFile("quick.slf", "SLF1\n1 1 1 1 1\n");
    QSignalSpy replies(m_dispatch.get(), &MessageDispatch::messageResponse);

    m_dispatch->dispatchMessage(compact(pointListRequest("{page-a}", fifo)));
    m_dispatch->dispatchMessage(
        compact({{"cmd", "window.showWnd"}, {"uuid", "{page-b}"}, {"sequence", "w"}}));
    m_dispatch->dispatchMessage(compact(pointListRequest("{page-c}", quick)));
    // Both of these replies come while the first job is still blocked.
    QTRY_COMPARE(replies.count(), 2);
    // Fed only now; if no reader ever opens the FIFO, the third reply never comes.
    QVERIFY(feedFifo(fifo, "SLF1\n2 2 2 2 2\n"));

    QTRY_COMPARE(replies.count(), 3);
    // The blocked job answers last, after the window command and the quick point list.
    QCOMPARE(replies.at(0).at(0).toString(), QStringLiteral("{page-b}"));
    QCOMPARE(replies.at(1).at(0).toString(), QStringLiteral("{page-c}"));
    QCOMPARE(replies.at(2).at(0).toString(), QStringLiteral("{page-a}"));
    QCOMPARE(parsed(replies.at(2).at(1).toString())["points"].toArray().size(), 1);
}

QTEST_MAIN(tst_VideoSlfPointList)
#include "tst_VideoSlfPointList.moc"
