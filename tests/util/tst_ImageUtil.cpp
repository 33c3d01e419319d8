/*
 * Tests ImageUtil::getImgData, which packs a text into a 24-bit BMP picture, writes it to the
 * carrier file res.bmp and returns the picture's bytes. Before each test, init() points
 * USERPROFILE at a temporary folder of the test's own, and CarrierEnvironment saves USERPROFILE
 * and HOME and puts them back afterwards. The expected pixels hold the text three bytes per pixel,
 * with each triple reversed and four pixels to a row, zero-padded. PageCodec decodes such a
 * picture back to text. Other tests cover the fallbacks for the carrier folder, null text, writes
 * that fail, and callers on several threads.
 */
#include "tests/support/PageCodec.h"
#include "util/ImageUtil.h"

#include <QtEndian>
#include <QtTest>
#include <thread>
#include <vector>

namespace
{

// Points the carrier folder at a folder of the test's own and restores the environment after.
class CarrierEnvironment
{
public:
    // Records each variable's value and whether it was set at all, so restore() can tell an unset
    // variable from one set to empty.
    CarrierEnvironment()
        : m_userProfile(qgetenv("USERPROFILE"))
        , m_home(qgetenv("HOME"))
        , m_hadUserProfile(qEnvironmentVariableIsSet("USERPROFILE"))
        , m_hadHome(qEnvironmentVariableIsSet("HOME"))
    {
    }
    ~CarrierEnvironment()
    {
        restore("USERPROFILE", m_hadUserProfile, m_userProfile);
        restore("HOME", m_hadHome, m_home);
    }

private:
    static void restore(const char* name, bool wasSet, const QByteArray& value)
    {
        if (wasSet) {
            qputenv(name, value);
        } else {
            qunsetenv(name);
        }
    }
    QByteArray m_userProfile;
    QByteArray m_home;
    bool m_hadUserProfile;
    bool m_hadHome;
};

// Reads the BMP height field, a signed 32-bit little-endian value at offset 22.
qint32 height(const QByteArray& picture)
{
    return qFromLittleEndian<qint32>(picture.constData() + 22);
}

} // namespace

class TestImageUtil : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void pictures_data();
    void pictures();
    void pictureHeader();
    void readsBackAsText_data();
    void readsBackAsText();
    void nullText();
    void carrierFolder();
    void unwritableCarrier();
    void concurrentCallsGetTheirOwnPicture();

private:
    std::unique_ptr<CarrierEnvironment> m_environment;
    std::unique_ptr<QTemporaryDir> m_folder;
};

void TestImageUtil::init()
{
    // The snapshot has to be taken before USERPROFILE is overwritten; otherwise the test's own
    // folder would be restored as the original value.
    m_environment = std::make_unique<CarrierEnvironment>();
    m_folder = std::make_unique<QTemporaryDir>();
    QVERIFY(m_folder->isValid());
    qputenv("USERPROFILE", QFile::encodeName(m_folder->path()));
}

void TestImageUtil::cleanup()
{
    // Removes the folder first and then restores the variables, the reverse of the order in
    // init().
    m_folder.reset();
    m_environment.reset();
}

void TestImageUtil::pictures_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("rows");
    QTest::addColumn<QByteArray>("pixels");
    // Each group of three characters is stored reversed as one pixel: "con" becomes "noc", "tin"
    // becomes "nit", and the leftover "ue" becomes "\0eu". The 12-byte row is then filled up with
    // zero pixels.
    QTest::newRow("continue") << QByteArray("continue") << 1 << QByteArray("nocnit\0eu\0\0\0", 12);
    QTest::newRow("detect") << QByteArray("detect") << 1 << QByteArray("tedtce\0\0\0\0\0\0", 12);
    QTest::newRow("twelve characters") << QByteArray("abcdefghijkl") << 1 << QByteArray("cbafedihglkj");
    // Thirteen characters need five pixels, one more than a row holds, so a second row carries "m"
    // as "\0\0m" followed by three zero pixels.
    QTest::newRow("thirteen characters")
        << QByteArray("abcdefghijklm") << 2 << QByteArray("cbafedihglkj\0\0m\0\0\0\0\0\0\0\0\0", 24);
    // Empty text still gives the 54-byte headers, with height 0.
    QTest::newRow("empty") << QByteArray("") << 0 << QByteArray();
}

void TestImageUtil::pictures()
{
    QFETCH(QByteArray, text);
    QFETCH(int, rows);
    QFETCH(QByteArray, pixels);
    const QByteArray picture = ImageUtil::getImgData(text.constData());
    QCOMPARE(picture.size(), 54 + 12 * rows);
    QCOMPARE(height(picture), rows);
    QCOMPARE(picture.mid(54), pixels);
}

void TestImageUtil::pictureHeader()
{
    const QByteArray picture = ImageUtil::getImgData("continue");
    QByteArray header;
    header += "BM";
    // The file size of 66 is 54 header bytes plus one 12-byte row. It is followed by reserved 0,
    // data offset 54, info header size 40, width 4 pixels and height 1.
    for (quint32 field : {66u, 0u, 54u, 40u, 4u, 1u}) {
        char bytes[4];
        qToLittleEndian(field, bytes);
        header.append(bytes, 4);
    }
    // Next come one plane and 24 bits per pixel as two 16-bit fields, then no compression, an
    // image size of 12, and zeroed resolution and colour counts.
    header += QByteArray("\x01\x00\x18\x00", 4);
    header += QByteArray(4, '\0');
    header += QByteArray("\x0c\x00\x00\x00", 4);
    header += QByteArray(16, '\0');
    QCOMPARE(picture.left(54), header);
    // The returned bytes must equal what was written to the carrier file.
    QCOMPARE(picture, [] {
        QFile carrier(ImageUtil::carrierFilePath());
        return carrier.open(QIODevice::ReadOnly) ? carrier.readAll() : QByteArray();
    }());
}

void TestImageUtil::readsBackAsText_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("reply") << QStringLiteral("{\n    \"errorCode\": 0,\n    \"uuid\": \"{a-b}\"\n}\n");
    QTest::newRow("non-ascii") << QStringLiteral("Kamera S\u00fcd \u4e2d");
    QTest::newRow("long") << QString(5000, QLatin1Char('z'));
}

void TestImageUtil::readsBackAsText()
{
    QFETCH(QString, text);
    bool ok = false;
    // The text goes through UTF-8, so the non-ASCII row checks that multi-byte characters survive
    // the packing. The long row spans many picture rows.
    QCOMPARE(PageCodec::decodePicture(ImageUtil::getImgData(text.toUtf8().constData()), &ok), text);
    QVERIFY(ok);
}

void TestImageUtil::nullText()
{
    // A null text gives an empty result, and no carrier file is written.
    QCOMPARE(ImageUtil::getImgData(nullptr), QByteArray());
    QVERIFY(!QFile::exists(ImageUtil::carrierFilePath()));
}

void TestImageUtil::carrierFolder()
{
    QTemporaryDir home;
    qputenv("HOME", QFile::encodeName(home.path()));
    // While USERPROFILE is set, it takes precedence over HOME.
    QCOMPARE(ImageUtil::carrierFilePath(), QDir(m_folder->path()).filePath(QStringLiteral("res.bmp")));

    qunsetenv("USERPROFILE");
    // With USERPROFILE unset, HOME is used, and the picture is really written there.
    QCOMPARE(ImageUtil::carrierFilePath(), QDir(home.path()).filePath(QStringLiteral("res.bmp")));
    QVERIFY(!ImageUtil::getImgData("detect").isEmpty());
    QVERIFY(QFile::exists(QDir(home.path()).filePath(QStringLiteral("res.bmp"))));

    // When USERPROFILE is empty and HOME is unset, the path falls back to the system's temporary
    // folder.
    qputenv("USERPROFILE", "");
    qunsetenv("HOME");
    QCOMPARE(ImageUtil::carrierFilePath(), QDir(QDir::tempPath()).filePath(QStringLiteral("res.bmp")));
}

void TestImageUtil::unwritableCarrier()
{
    // When the carrier folder does not exist, writing fails and an empty array is returned instead
    // of the picture.
    qputenv("USERPROFILE", QFile::encodeName(m_folder->filePath(QStringLiteral("no/such/folder"))));
    QCOMPARE(ImageUtil::getImgData("continue"), QByteArray());
}

void TestImageUtil::concurrentCallsGetTheirOwnPicture()
{
    // Six threads make 60 calls each, and all of them share one carrier path. Every call must
    // still get back its own picture.
    constexpr int threads = 6;
    constexpr int callsPerThread = 60;
    std::vector<int> mismatches(threads, 0);
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([t, &mismatches] {
            // Texts of different lengths, so a mixed-up picture cannot pass for the own one.
            const QByteArray text = QByteArray(10 + 37 * t, static_cast<char>('a' + t));
            for (int i = 0; i < callsPerThread; ++i) {
                if (PageCodec::decodePicture(ImageUtil::getImgData(text.constData())) !=
                    QString::fromLatin1(text)) {
                    // Each thread counts its mismatches in its own slot, so no two threads write
                    // the same counter.
                    ++mismatches[t];
                }
            }
        });
    }
    for (std::thread& worker : workers) {
        worker.join();
    }
    QCOMPARE(mismatches, std::vector<int>(threads, 0));
}

QTEST_GUILESS_MAIN(TestImageUtil)
#include "tst_ImageUtil.moc"
