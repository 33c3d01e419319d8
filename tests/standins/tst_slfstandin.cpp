/*
 * Checks the exported TAVSLF_WebProcess entry point of a shared library, which reads a text point
 * file and fills a block the caller supplies. initTestCase must run first: it loads the library
 * and resolves the entry point into m_process. Each case writes a file into the temporary folder
 * with writeFile and calls the library through process. It then decodes the block with count and
 * point, reading a 4-byte little-endian record count followed by 20-byte records of five
 * little-endian floats. The cases expect 1 on success, 0 when the file cannot be opened and -1
 * when the content is malformed.
 */
#include <QLibrary>
#include <QTemporaryDir>
#include <QVector>
#include <QtEndian>
#include <QtTest>

#include <cstring>

namespace
{

using WebProcess = int (*)(const char*, const char*, void*);

const int kMaxPoints = 500;
const int kRecordSize = 20;
// 4 bytes for the count plus room for the cap of records: 4 + 500 * 20 = 10004 bytes.
const int kBlockSize = 4 + kMaxPoints * kRecordSize;
// Fill byte used to detect any write into a block; its value has no meaning beyond being the same
// in both compared buffers.
const char kSentinel = '\x5a';

// Five floats in the order they appear in one record.
struct Point {
    float x, y, p, t, z;
};

} // namespace

// Needed so QVector<float> can be a QTest data column in readsFile_data.
Q_DECLARE_METATYPE(QVector<float>)

class SlfStandInTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void readsFile_data();
    void readsFile();
    void missingFileCannotBeOpened();
    void folderCannotBeOpened();
    void failureLeavesBlockUntouched();
    void keepsFirstFiveHundredPoints();
    void malformedLineBeyondTheCapFails();
    void acceptsUtf8Path();

private:
    QString writeFile(const QString& name, const QByteArray& content);
    int process(const QString& path, QByteArray& block, const char* key = "key");
    static quint32 count(const QByteArray& block);
    static Point point(const QByteArray& block, int index);

    // Lives for the whole run, so files written by one case stay on disk until the object is
    // destroyed.
    QTemporaryDir m_dir;
    // Keeps the library loaded for as long as m_process is used.
    QLibrary m_library;
    // Stays null until initTestCase resolves the symbol; every case calls through it.
    WebProcess m_process = nullptr;
};

void SlfStandInTest::initTestCase()
{
    QVERIFY(m_dir.isValid());
    const QString binDir = qEnvironmentVariable("LOCALSERVICE_BIN_DIR");
    QVERIFY2(!binDir.isEmpty(), "LOCALSERVICE_BIN_DIR names the folder of the built libraries");
    // QLibrary adds the platform's library prefix and suffix to the bare name "slf" when loading.
    m_library.setFileName(binDir + QStringLiteral("/slf"));
    QVERIFY2(m_library.load(), qPrintable(m_library.errorString()));
    m_process = reinterpret_cast<WebProcess>(m_library.resolve("TAVSLF_WebProcess"));
    QVERIFY(m_process);
}

// Returns an empty string when the file cannot be opened or the write is short, so callers check
// isEmpty before using the path. WriteOnly truncates, so a name reused across data rows is
// overwritten.
QString SlfStandInTest::writeFile(const QString& name, const QByteArray& content)
{
    const QString path = m_dir.filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
        return QString();
    return path;
}

int SlfStandInTest::process(const QString& path, QByteArray& block, const char* key)
{
    // The UTF-8 temporary lives until the end of the full expression, so its constData pointer
    // stays valid for the whole call.
    return m_process(path.toUtf8().constData(), key, block.data());
}

quint32 SlfStandInTest::count(const QByteArray& block)
{
    // Decoded as little-endian whatever the host byte order is.
    return qFromLittleEndian<quint32>(block.constData());
}

Point SlfStandInTest::point(const QByteArray& block, int index)
{
    // Record offset example: index 2 starts at 4 + 2 * 20 = 44.
    const char* record = block.constData() + 4 + index * kRecordSize;
    float values[5];
    for (int i = 0; i < 5; ++i) {
        // Reads each 4-byte field as little-endian bits, then memcpy moves them into a float
        // without breaking aliasing rules.
        const quint32 bits = qFromLittleEndian<quint32>(record + 4 * i);
        std::memcpy(&values[i], &bits, sizeof bits);
    }
    return {values[0], values[1], values[2], values[3], values[4]};
}

void SlfStandInTest::readsFile_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<int>("result");
    QTest::addColumn<QVector<float>>("values");

    // Result column: 1 means parsed, -1 means malformed; values lists five floats per expected
    // record.
    QTest::newRow("header only") << QByteArray("SLF1\n") << 1 << QVector<float>();
    QTest::newRow("header without newline") << QByteArray("SLF1") << 1 << QVector<float>();
    // CRLF endings, blank and whitespace-only lines are skipped; tabs separate numbers; signs,
    // exponents and a leading dot are accepted, giving two records.
    QTest::newRow("points, blank lines, tabs, CRLF")
        << QByteArray("SLF1\r\n1 2 3 4 5\r\n\r\n  \t\n-0.1\t+2.5  3e2 4 .5\n") << 1
        << QVector<float>{1, 2, 3, 4, 5, -0.1f, 2.5f, 300, 4, 0.5f};
    QTest::newRow("empty file") << QByteArray() << -1 << QVector<float>();
    QTest::newRow("wrong header") << QByteArray("SLF2\n1 2 3 4 5\n") << -1 << QVector<float>();
    QTest::newRow("header with trailing text") << QByteArray("SLF1 x\n") << -1 << QVector<float>();
    QTest::newRow("points before header") << QByteArray("1 2 3 4 5\nSLF1\n") << -1 << QVector<float>();
    QTest::newRow("four numbers") << QByteArray("SLF1\n1 2 3 4\n") << -1 << QVector<float>();
    QTest::newRow("six numbers") << QByteArray("SLF1\n1 2 3 4 5 6\n") << -1 << QVector<float>();
    QTest::newRow("word") << QByteArray("SLF1\n1 2 three 4 5\n") << -1 << QVector<float>();
    QTest::newRow("number with suffix") << QByteArray("SLF1\n1 2 3px 4 5\n") << -1 << QVector<float>();
    QTest::newRow("comma separated") << QByteArray("SLF1\n1,2,3,4,5\n") << -1 << QVector<float>();
    // "nan" and a value beyond float range are both rejected, not stored.
    QTest::newRow("not a number") << QByteArray("SLF1\n1 2 nan 4 5\n") << -1 << QVector<float>();
    QTest::newRow("too large for a float") << QByteArray("SLF1\n1 2 1e60 4 5\n") << -1 << QVector<float>();
    QTest::newRow("bad line after good ones") << QByteArray("SLF1\n1 2 3 4 5\nx\n") << -1 << QVector<float>();
}

void SlfStandInTest::readsFile()
{
    QFETCH(QByteArray, content);
    QFETCH(int, result);
    QFETCH(QVector<float>, values);

    const QString path = writeFile(QStringLiteral("points.slf"), content);
    QVERIFY(!path.isEmpty());
    QByteArray block(kBlockSize, '\0');
    QCOMPARE(process(path, block), result);
    // Failing rows check only the return code; the block on failure is covered by
    // failureLeavesBlockUntouched.
    if (result != 1)
        return;
    // Ten values give 10 / 5 = 2 records.
    QCOMPARE(count(block), quint32(values.size() / 5));
    for (int index = 0; index < values.size() / 5; ++index) {
        const Point p = point(block, index);
        QCOMPARE(p.x, values.at(index * 5));
        QCOMPARE(p.y, values.at(index * 5 + 1));
        QCOMPARE(p.p, values.at(index * 5 + 2));
        QCOMPARE(p.t, values.at(index * 5 + 3));
        QCOMPARE(p.z, values.at(index * 5 + 4));
    }
}

void SlfStandInTest::missingFileCannotBeOpened()
{
    QByteArray block(kBlockSize, '\0');
    QCOMPARE(process(m_dir.filePath(QStringLiteral("absent.slf")), block), 0);
    // An empty path yields an empty UTF-8 string and is expected to count as "cannot open", not as
    // malformed.
    QCOMPARE(process(QString(), block), 0);
}

void SlfStandInTest::folderCannotBeOpened()
{
    QByteArray block(kBlockSize, '\0');
    // A folder path also gives 0 rather than -1.
    QCOMPARE(process(m_dir.path(), block), 0);
}

void SlfStandInTest::failureLeavesBlockUntouched()
{
    // The first point line is valid; only the third line is bad.
    const QString path = writeFile(QStringLiteral("bad.slf"), "SLF1\n1 2 3 4 5\n1 2\n");
    QByteArray block(kBlockSize, kSentinel);
    QCOMPARE(process(path, block), -1);
    // The whole block still holds the fill byte, count included, so the valid first record was not
    // written either.
    QCOMPARE(block, QByteArray(kBlockSize, kSentinel));
}

void SlfStandInTest::keepsFirstFiveHundredPoints()
{
    QByteArray content("SLF1\n");
    // x runs from 0 to 599, so each record's x shows which line it came from.
    for (int index = 0; index < 600; ++index)
        content += QByteArray::number(index) + " 1 2 3 4\n";
    const QString path = writeFile(QStringLiteral("long.slf"), content);

    // Room behind the block shows that nothing is written past the 500th record.
    QByteArray block(kBlockSize + 64, kSentinel);
    // A null key is also accepted.
    QCOMPARE(process(path, block, nullptr), 1);
    QCOMPARE(count(block), quint32(kMaxPoints));
    QCOMPARE(point(block, 0).x, 0.0f);
    // Record 499 holds x = 499, so the first 500 lines are kept in file order and the rest
    // dropped.
    QCOMPARE(point(block, kMaxPoints - 1).x, float(kMaxPoints - 1));
    // The 64 bytes after the 10004-byte block are unchanged.
    QCOMPARE(block.mid(kBlockSize), QByteArray(64, kSentinel));
}

void SlfStandInTest::malformedLineBeyondTheCapFails()
{
    QByteArray content("SLF1\n");
    // 501 valid lines push the bad line past the 500-record cap, yet the call still fails, so
    // lines beyond the cap are still checked.
    for (int index = 0; index < 501; ++index)
        content += "1 2 3 4 5\n";
    content += "oops\n";
    const QString path = writeFile(QStringLiteral("late.slf"), content);
    QByteArray block(kBlockSize, '\0');
    QCOMPARE(process(path, block), -1);
}

void SlfStandInTest::acceptsUtf8Path()
{
    // A file name with non-ASCII characters checks that the UTF-8 path passed by process is opened
    // correctly.
    const QString path = writeFile(QString::fromUtf8("pünkte-点.slf"), "SLF1\n1 2 3 4 5\n");
    QVERIFY(!path.isEmpty());
    QByteArray block(kBlockSize, '\0');
    QCOMPARE(process(path, block), 1);
    QCOMPARE(count(block), 1u);
}

QTEST_GUILESS_MAIN(SlfStandInTest)
#include "tst_slfstandin.moc"
