/*
 * Checks BmpWriter's output byte by byte against the BMP layout: a 14-byte file header, a 40-byte
 * info header, a palette for 8-bit pictures only, then the pixel rows exactly as given. init()
 * gives each test function a fresh temporary folder, so files from one row never carry over to the
 * next. Refused input must leave no file behind, and a missing parent folder must make the write
 * fail. A second write to the same path must replace the first file completely rather than leave
 * its old bytes at the end.
 */
#include "util/BmpWriter.h"

#include <QtEndian>
#include <QtTest>

namespace
{

// Reads a little-endian field at a byte offset, with no bounds check; headers() compares the file
// size first, so a short file fails there before any field is read.
quint32 u32(const QByteArray& data, int offset)
{
    return qFromLittleEndian<quint32>(data.constData() + offset);
}

quint16 u16(const QByteArray& data, int offset)
{
    return qFromLittleEndian<quint16>(data.constData() + offset);
}

// Gives an empty array when the file cannot be opened, so a missing file shows up as a failed size
// comparison instead of a crash.
QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

class TestBmpWriter : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void headers_data();
    void headers();
    void refusesBadInput_data();
    void refusesBadInput();
    void refusesUnwritablePath();
    void overwritesExistingFile();

private:
    std::unique_ptr<QTemporaryDir> m_dir;
};

void TestBmpWriter::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

void TestBmpWriter::headers_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<int>("bitsPerPixel");
    QTest::addColumn<int>("rowBytes");
    // rowBytes is the width times the bytes per pixel, rounded up to a multiple of four: 4×3=12
    // stays 12, 5×3=15 becomes 16, 1×3=3 becomes 4, 3×4=12 stays 12 and 6×1=6 becomes 8.
    QTest::newRow("answer picture, 24 bits") << 4 << 3 << 24 << 12;
    QTest::newRow("24 bits, padded row") << 5 << 2 << 24 << 16;
    QTest::newRow("24 bits, one pixel") << 1 << 1 << 24 << 4;
    // With height 0 the row size is still computed, but no pixel bytes follow, so the file holds
    // the headers only.
    QTest::newRow("no rows") << 4 << 0 << 24 << 12;
    QTest::newRow("32 bits") << 3 << 2 << 32 << 12;
    QTest::newRow("8 bits with palette") << 6 << 2 << 8 << 8;
}

void TestBmpWriter::headers()
{
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(int, bitsPerPixel);
    QFETCH(int, rowBytes);
    QCOMPARE(BmpWriter::rowBytes(width, bitsPerPixel), rowBytes);

    // Pixel bytes count up from 1 and palette bytes count down from 255, so a shifted or swapped
    // block would fail the byte comparisons below.
    QByteArray pixels(rowBytes * height, '\0');
    for (int i = 0; i < pixels.size(); ++i) {
        pixels[i] = static_cast<char>(i + 1);
    }
    QByteArray palette(BmpWriter::kPaletteBytes, '\0');
    for (int i = 0; i < palette.size(); ++i) {
        palette[i] = static_cast<char>(255 - i % 256);
    }
    const QString path = m_dir->filePath(QStringLiteral("picture.bmp"));
    // Only the 8-bit rows pass a palette; the other rows pass null, and the palette must then be
    // missing from the file.
    QVERIFY(BmpWriter::writeBmp(path, pixels.constData(), width, height, bitsPerPixel,
                                bitsPerPixel == 8 ? palette.constData() : nullptr));

    const QByteArray file = readAll(path);
    const int paletteBytes = bitsPerPixel == 8 ? BmpWriter::kPaletteBytes : 0;
    // Pixel data starts after the 54 header bytes plus the palette: at offset 54 for 24 or 32
    // bits, and at 54 + kPaletteBytes for 8 bits.
    const int offset = 54 + paletteBytes;
    QCOMPARE(file.size(), offset + pixels.size());
    QCOMPARE(file.left(2), QByteArray("BM"));
    // Offsets 2 to 13 hold the file size, the reserved field and the data offset; offsets 14 to 53
    // hold the info header size, width, height, one plane, bit depth, no compression and image
    // size, followed by 16 zero bytes.
    QCOMPARE(u32(file, 2), quint32(file.size()));
    QCOMPARE(u32(file, 6), 0u);
    QCOMPARE(u32(file, 10), quint32(offset));
    QCOMPARE(u32(file, 14), 40u);
    QCOMPARE(u32(file, 18), quint32(width));
    QCOMPARE(u32(file, 22), quint32(height));
    QCOMPARE(u16(file, 26), quint16(1));
    QCOMPARE(u16(file, 28), quint16(bitsPerPixel));
    QCOMPARE(u32(file, 30), 0u);
    QCOMPARE(u32(file, 34), quint32(pixels.size()));
    QCOMPARE(file.mid(38, 16), QByteArray(16, '\0'));
    QCOMPARE(file.mid(54, paletteBytes), palette.left(paletteBytes));
    QCOMPARE(file.mid(offset), pixels);
}

void TestBmpWriter::refusesBadInput_data()
{
    QTest::addColumn<bool>("withPixels");
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<int>("bitsPerPixel");
    QTest::newRow("no pixels") << false << 4 << 1 << 24;
    QTest::newRow("8 bits without palette") << true << 4 << 1 << 8;
    QTest::newRow("negative height") << true << 4 << -1 << 24;
    QTest::newRow("negative width") << true << -4 << 1 << 24;
    QTest::newRow("no bits per pixel") << true << 4 << 1 << 0;
    // A width of 1 pixel and a height of 0x7fffffff need about 8.6 GB of 4-byte rows, more than
    // the 32-bit size fields can hold, so the writer must refuse.
    QTest::newRow("too large") << true << 1 << 0x7fffffff << 24;
}

void TestBmpWriter::refusesBadInput()
{
    QFETCH(bool, withPixels);
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(int, bitsPerPixel);
    const QByteArray pixels(64, 'x');
    const QString path = m_dir->filePath(QStringLiteral("bad.bmp"));
    QVERIFY(!BmpWriter::writeBmp(path, withPixels ? pixels.constData() : nullptr, width, height, bitsPerPixel,
                                 nullptr));
    // A refused call must not create a file, not even an empty one.
    QVERIFY(!QFile::exists(path));
}

void TestBmpWriter::refusesUnwritablePath()
{
    const QByteArray pixels(12, 'x');
    // The parent folders are never created, so opening the file for writing fails.
    QVERIFY(!BmpWriter::writeBmp(m_dir->filePath(QStringLiteral("missing/folder/x.bmp")), pixels.constData(),
                                 4, 1, 24, nullptr));
}

void TestBmpWriter::overwritesExistingFile()
{
    const QString path = m_dir->filePath(QStringLiteral("again.bmp"));
    const QByteArray big(12 * 10, 'b');
    const QByteArray small(12, 's');
    QVERIFY(BmpWriter::writeBmp(path, big.constData(), 4, 10, 24, nullptr));
    QVERIFY(BmpWriter::writeBmp(path, small.constData(), 4, 1, 24, nullptr));
    // Only the second picture may remain: 54 header bytes plus one 12-byte row. A file left at its
    // earlier, longer size would fail here.
    QCOMPARE(readAll(path).size(), 54 + 12);
}

QTEST_GUILESS_MAIN(TestBmpWriter)
#include "tst_BmpWriter.moc"
