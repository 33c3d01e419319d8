/*
 * Tests PathPolicy. allows() admits a path only if it resolves into a configured folder or onto a
 * picked file. resolve() turns an absolute path into a normalised one, or an empty string.
 * namesLocalFile() tells whether a text names a local file, and localPathOf() turns a file URL
 * into a local path. initTestCase() builds a real folder tree once, with links on POSIX, so the
 * tests check that resolution follows links and refuses broken or looping ones. Rows whose answer
 * differs between Windows and POSIX take it from onThisSystem().
 */
#include "util/PathPolicy.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

namespace
{

// The expectation of a row on the system the test runs on.
bool onThisSystem(bool onWindows, bool onPosix)
{
#ifdef Q_OS_WIN
    Q_UNUSED(onPosix)
    return onWindows;
#else
    Q_UNUSED(onWindows)
    return onPosix;
#endif
}

// Gives the Windows spelling of a path written with forward slashes.
QString backslashed(const QString& path)
{
    return QString(path).replace(QLatin1Char('/'), QLatin1Char('\\'));
}

} // namespace

// A folder tree with links out of, within and into the configured folder (links on POSIX only):
//   cfg/ (configured)  cfg/sub/  cfg/escape -> outside  cfg/inner -> cfg/sub
//   cfg/broken -> nowhere  cfg/loop -> cfg/loop  cfgx/  outside/picked.mp4  via -> cfg
class TestPathPolicy : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void allows_data();
    void allows();

    void resolve_data();
    void resolve();

    void folderGivenThroughALinkOrWithSlash_data();
    void folderGivenThroughALinkOrWithSlash();

    void systemShapes_data();
    void systemShapes();

    void shareFolder_data();
    void shareFolder();

    void nullCharacter_data();
    void nullCharacter();

    void namesLocalFile_data();
    void namesLocalFile();

    void localPathOf_data();
    void localPathOf();

private:
    // Joins a relative path to the canonical root, giving an absolute path with forward slashes.
    QString at(const QString& relative) const { return m_root + QLatin1Char('/') + relative; }

    QTemporaryDir m_dir;
    QString m_root;
};

void TestPathPolicy::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // The temporary folder may itself lie behind a link; every expectation uses its real place.
    m_root = QFileInfo(m_dir.path()).canonicalFilePath();
    QDir root(m_root);
    // cfgx sits beside cfg, so a plain check on the text prefix would wrongly admit it.
    for (const char* folder : {"cfg/sub", "cfgx", "outside"})
        QVERIFY(root.mkpath(QLatin1String(folder)));
    // Creates the picked file empty; it is closed when picked goes out of scope at the end of the
    // function.
    QFile picked(at("outside/picked.mp4"));
    QVERIFY(picked.open(QIODevice::WriteOnly));
#ifndef Q_OS_WIN
    // QFile::link(target, name) makes name point at target. escape leads out of cfg and inner
    // stays within it. broken points at a name never created, loop points at itself, and via is a
    // second way into cfg.
    QVERIFY(QFile::link(at("outside"), at("cfg/escape")));
    QVERIFY(QFile::link(at("cfg/sub"), at("cfg/inner")));
    QVERIFY(QFile::link(at("nowhere"), at("cfg/broken")));
    QVERIFY(QFile::link(at("cfg/loop"), at("cfg/loop")));
    QVERIFY(QFile::link(at("cfg"), at("via")));
#endif
}

void TestPathPolicy::allows_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("allowed");

    // The rows are relative; allows() joins them to the root and configures cfg as the only folder
    // and outside/picked.mp4 as the only picked file.
    QTest::newRow("the folder") << "cfg" << true;
    QTest::newRow("trailing slash") << "cfg/" << true;
    QTest::newRow("doubled slashes") << "cfg//sub///a.mp4" << true;
    QTest::newRow("file in a subfolder") << "cfg/sub/a.mp4" << true;
    // Folders that do not exist yet are accepted, so a path can be judged before anything is
    // written there.
    QTest::newRow("not yet existing folders") << "cfg/new/deeper/a.mp4" << true;
    QTest::newRow("dot steps") << "cfg/./sub/./a.mp4" << true;
    // A trailing .. is resolved like any other step: cfg/sub/.. is cfg itself, while cfg/.. is the
    // root above it.
    QTest::newRow("/.. at the end, staying inside") << "cfg/sub/.." << true;
    QTest::newRow("/.. at the end, leaving") << "cfg/.." << false;
    QTest::newRow(".. in the middle, staying inside") << "cfg/sub/../a.mp4" << true;
    QTest::newRow(".. in the middle, leaving") << "cfg/../outside/a.mp4" << false;
    // .. steps count even through folders that do not exist: cfg/missing/../.. is the root, so the
    // path ends in outside.
    QTest::newRow(".. through missing folders") << "cfg/missing/../../outside/a.mp4" << false;
    QTest::newRow(".. back into the folder") << "outside/../cfg/a.mp4" << true;
    // cfgx begins with the text "cfg" but is not below it, so containment must hold at a whole
    // component.
    QTest::newRow("prefix sibling") << "cfgx/a.mp4" << false;
    QTest::newRow("shorter prefix") << "cf" << false;
#ifndef Q_OS_WIN
    // Links are followed before judging, so a path through escape lands in outside and is refused.
    QTest::newRow("link out of the folder") << "cfg/escape/a.mp4" << false;
    QTest::newRow("the link itself") << "cfg/escape" << false;
    // Once the link is followed, cfg/escape/.. is the parent of outside, which is the root and not
    // cfg.
    QTest::newRow("parent of a link's target") << "cfg/escape/.." << false;
    QTest::newRow("link within the folder") << "cfg/inner/a.mp4" << true;
    QTest::newRow("folder reached through a link") << "via/sub/a.mp4" << true;
    // A link whose target is missing, and a link that points at itself, cannot be resolved, so
    // paths through either are refused.
    QTest::newRow("broken link") << "cfg/broken" << false;
    QTest::newRow("through a broken link") << "cfg/broken/a.mp4" << false;
    QTest::newRow("link loop") << "cfg/loop/a.mp4" << false;
    // After escape is followed, this path is the picked file itself, so it is accepted.
    QTest::newRow("picked file through a link") << "cfg/escape/picked.mp4" << true;
#endif
    // A picked file admits only itself: not its folder, not the files beside it and not any path
    // below it.
    QTest::newRow("picked file") << "outside/picked.mp4" << true;
    QTest::newRow("picked file, dot step") << "outside/./picked.mp4" << true;
    QTest::newRow("beside the picked file") << "outside/other.mp4" << false;
    QTest::newRow("folder of the picked file") << "outside" << false;
    QTest::newRow("inside the picked file") << "outside/picked.mp4/x" << false;
    // Windows file names ignore case and take either separator.
    QTest::newRow("other letter case") << "CFG/a.mp4" << onThisSystem(true, false);
    QTest::newRow("backslash") << "cfg\\a.mp4" << onThisSystem(true, false);
}

void TestPathPolicy::allows()
{
    QFETCH(QString, path);
    QFETCH(bool, allowed);
    const QStringList folders{at("cfg")};
    const QStringList picked{at("outside/picked.mp4")};
    QCOMPARE(PathPolicy::allows(at(path), folders, picked), allowed);
}

void TestPathPolicy::resolve_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("resolved");

    // Only absolute paths resolve; an empty path, or a relative one including one that starts with
    // . or .., gives an empty string.
    QTest::newRow("empty") << QString() << QString();
    QTest::newRow("relative") << "cfg/a.mp4" << QString();
    QTest::newRow("dot relative") << "./cfg" << QString();
    QTest::newRow("parent relative") << "../cfg" << QString();
#ifdef Q_OS_WIN
    QTest::newRow("root") << "C:/"
                          << "C:/";
    QTest::newRow("lower-case drive, backslash") << "c:\\"
                                                 << "C:/";
    // .. steps above a root stay at the root.
    QTest::newRow("above the drive's root") << "C:/../.."
                                            << "C:/";
    // A drive letter with no separator after it gives nothing, and so does a path rooted on the
    // current drive without a letter.
    QTest::newRow("drive without a root") << "C:" << QString();
    QTest::newRow("drive-relative") << "C:cfg" << QString();
    QTest::newRow("root of the current drive") << "\\cfg" << QString();
    QTest::newRow("verbatim drive") << "\\\\?\\c:\\"
                                    << "C:/";
    QTest::newRow("device namespace") << "\\\\.\\C:\\" << QString();
    // A share resolves to //server/share/ with a trailing slash. A server without a share, a
    // stream on the share name, or a device in the share's place gives nothing.
    QTest::newRow("UNC share") << "\\\\server\\share"
                               << "//server/share/";
    QTest::newRow("UNC server alone") << "\\\\server" << QString();
    QTest::newRow("UNC stream in the share") << "\\\\server\\share:s" << QString();
    QTest::newRow("UNC device as the share") << "//server/NUL" << QString();
#else
    // On POSIX a drive letter is no root, so C:/cfg is relative and gives nothing.
    QTest::newRow("drive letter") << "C:/cfg" << QString();
    QTest::newRow("root") << "/"
                          << "/";
    QTest::newRow("above the root") << "/../.."
                                    << "/";
    QTest::newRow("root with parent steps") << "/../tmp/.."
                                            << "/";
#endif
    // A null character makes the path unresolvable.
    QTest::newRow("null character") << QStringLiteral("/") + QChar(0) << QString();
}

void TestPathPolicy::resolve()
{
    QFETCH(QString, path);
    QFETCH(QString, resolved);
    QCOMPARE(PathPolicy::resolve(path), resolved);
}

void TestPathPolicy::folderGivenThroughALinkOrWithSlash_data()
{
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("allowed");

#ifndef Q_OS_WIN
    // The configured folder is resolved too, so a folder named through the via link still matches
    // paths written under cfg.
    QTest::newRow("folder through a link") << "via"
                                           << "cfg/a.mp4" << true;
#endif
    QTest::newRow("folder with trailing slash") << "cfg/"
                                                << "cfg/a.mp4" << true;
    QTest::newRow("folder with a parent step") << "outside/../cfg"
                                               << "cfg/a.mp4" << true;
    // A configured folder that does not exist yet still admits paths below it, but cfg/laterx,
    // which only shares its text, is refused.
    QTest::newRow("folder that does not exist yet") << "cfg/later"
                                                    << "cfg/later/a.mp4" << true;
    QTest::newRow("sibling of a missing folder") << "cfg/later"
                                                 << "cfg/laterx" << false;
    // A relative folder is not resolved, so it admits nothing.
    QTest::newRow("relative folder admits nothing") << "."
                                                    << "cfg/a.mp4" << false;
}

void TestPathPolicy::folderGivenThroughALinkOrWithSlash()
{
    QFETCH(QString, folder);
    QFETCH(QString, path);
    QFETCH(bool, allowed);
    // Folders that start with . are passed as given, so the relative row stays relative; every
    // other folder is joined to the root.
    const QString configured = folder.startsWith(QLatin1Char('.')) ? folder : at(folder);
    QCOMPARE(PathPolicy::allows(at(path), {configured}, {}), allowed);
}

// Names that Windows reads as something else than the file written: streams, devices, names it
// strips; the same names are ordinary files on POSIX.
void TestPathPolicy::systemShapes_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("allowed");

    // Unlike allows_data(), these rows are joined to the root here, so the Windows rows further
    // down can hand over absolute paths of other shapes.
    const auto row = [this](const char* name, const QString& relative, bool onWindows, bool onPosix) {
        QTest::newRow(name) << at(relative) << onThisSystem(onWindows, onPosix);
    };
    // For each row, the first flag is the answer on Windows and the second the answer on POSIX.
    row("stream of a file", "cfg/a.txt::$DATA", false, true);
    row("named stream of a folder", "cfg/sub:stream", false, true);
    // Refused on both systems: on Windows this is a stream of cfg, and on POSIX it is a folder
    // named cfg:stream, which is not cfg.
    row("stream on the folder's name", "cfg:stream/a.mp4", false, false);
    row("trailing dot", "cfg/a.mp4.", false, true);
    row("trailing space", "cfg/a.mp4 ", false, true);
    row("three dots", "cfg/.../a.mp4", false, true);
    // Windows strips the space and climbs; on POSIX ".. " is a name below cfg/sub.
    row("parent step with a trailing space", "cfg/sub/.. /../outside/a.mp4", false, true);
    // On POSIX ... is a folder name, so the two .. steps lead back to cfg and the path ends at
    // cfg/outside/a.mp4, which is inside.
    row("parent step with a trailing dot", "cfg/sub/.../../../outside/a.mp4", false, true);
    // On Windows, device names are refused whatever their case, extension or spaces before the
    // extension, and also when used as a folder.
    row("device", "cfg/NUL", false, true);
    row("device in lower case", "cfg/con", false, true);
    row("device with an extension", "cfg/COM1.txt", false, true);
    row("device with two extensions", "cfg/lpt9.tar.gz", false, true);
    row("device, spaces before the extension", "cfg/nul  .txt", false, true);
    row("device with a dollar", "cfg/CONOUT$", false, true);
    // A superscript digit also counts as a device number.
    row("device numbered in superscript", QStringLiteral("cfg/COM") + QChar(0xB9), false, true);
    row("device as a folder", "cfg/aux/a.mp4", false, true);
    // Names that only begin like a device, such as CONSOLE, COM10 or NULL, are allowed.
    row("not a device: longer", "cfg/CONSOLE.txt", true, true);
    row("not a device: two digits", "cfg/COM10", true, true);
    row("not a device: NULL", "cfg/NULL", true, true);
    row("wildcard", "cfg/*.mp4", false, true);
    // Refused on both systems. On Windows the backslashes climb out of cfg into outside. On POSIX
    // the whole backslashed text is one name directly under the root, beside cfg.
    row("backslashes climbing out", backslashed(QStringLiteral("cfg/../outside/a.mp4")), false, false);
#ifdef Q_OS_WIN
    // drive holds the canonical root's letter and colon, and belowDrive the rest, starting with a
    // slash; together they spell the same place in other ways.
    const QString drive = m_root.left(2);
    const QString belowDrive = m_root.mid(2);
    // Letter case is ignored for the drive letter and for every component.
    const QString otherCase = (drive.at(0).isUpper() ? drive.toLower() : drive.toUpper()) + belowDrive +
                              QStringLiteral("/cfg/a.mp4");
    QTest::newRow("drive letter in the other case") << otherCase << true;
    QTest::newRow("drive letter in the other case, backslashes") << backslashed(otherCase) << true;
    QTest::newRow("every component in the other case")
        << at(QStringLiteral("cfg/SUB/A.MP4")).toUpper() << true;
    QTest::newRow("verbatim prefix") << QStringLiteral("\\\\?\\") + backslashed(at("cfg/a.mp4")) << true;
    QTest::newRow("verbatim prefix with forward slashes") << QStringLiteral("//?/") + at("cfg/a.mp4") << true;
    // A verbatim path takes ".." as a name; judged either way it could land elsewhere.
    QTest::newRow("verbatim prefix with a parent step")
        << QStringLiteral("\\\\?\\") + backslashed(at("cfg/sub/../a.mp4")) << false;
    QTest::newRow("verbatim prefix, leaving")
        << QStringLiteral("\\\\?\\") + backslashed(at("outside/a.mp4")) << false;
    QTest::newRow("device namespace") << QStringLiteral("\\\\.\\") + backslashed(at("cfg/a.mp4")) << false;
    // Every share path is refused here, including the administrative share of the root's own
    // drive, because only a local folder is configured.
    QTest::newRow("verbatim UNC") << QStringLiteral("\\\\?\\UNC\\server\\share\\a.mp4") << false;
    QTest::newRow("UNC") << QStringLiteral("\\\\server\\share\\a.mp4") << false;
    QTest::newRow("UNC to the drive's share")
        << QStringLiteral("\\\\localhost\\") + drive.left(1) + QStringLiteral("$") + backslashed(belowDrive) +
               QStringLiteral("\\cfg\\a.mp4")
        << false;
    // .. steps above the drive's root stay at the root, so the path climbs back down into cfg and
    // is allowed. No number of .. steps reaches another drive, and a different letter or a path
    // without a root is refused.
    QTest::newRow(".. above the drive's root")
        << drive + QStringLiteral("/../../..") + belowDrive + QStringLiteral("/cfg/a.mp4") << true;
    QTest::newRow(".. onto another drive")
        << at(QStringLiteral("cfg/../../../../../../../../D:/a.mp4")) << false;
    QTest::newRow("other drive") << QStringLiteral("D:") + belowDrive + QStringLiteral("/cfg/a.mp4") << false;
    QTest::newRow("drive-relative") << drive + QStringLiteral("cfg/a.mp4") << false;
    QTest::newRow("root of the current drive") << belowDrive + QStringLiteral("/cfg/a.mp4") << false;
#else
    // On POSIX a doubled leading slash is the same root, while a C: prefix makes the path
    // relative, so it is refused.
    QTest::newRow("doubled leading slash") << QStringLiteral("/") + at("cfg/a.mp4") << true;
    QTest::newRow("drive path is relative here") << QStringLiteral("C:") + at("cfg/a.mp4") << false;
#endif
}

void TestPathPolicy::systemShapes()
{
    QFETCH(QString, path);
    QFETCH(bool, allowed);
    // Uses the same folder and picked file as allows(), but the rows hand over complete paths.
    QCOMPARE(PathPolicy::allows(path, {at("cfg")}, {at("outside/picked.mp4")}), allowed);
}

// A configured folder on a share: on POSIX "//" is just the root.
void TestPathPolicy::shareFolder_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("allowed");

    // The folder is configured as //nas/share/video. On POSIX every row is a plain path under the
    // root, so only spellings with forward slashes match there.
    QTest::newRow("in the folder") << "//nas/share/video/a.mp4" << true;
    QTest::newRow("backslashes") << "\\\\nas\\share\\video\\a.mp4" << onThisSystem(true, false);
    // On Windows the server and share names ignore case, and the verbatim UNC prefix, with UNC in
    // either case, reaches the same folder.
    QTest::newRow("server and share in other case") << "//NAS/Share/video/a.mp4" << onThisSystem(true, false);
    QTest::newRow("verbatim UNC") << "\\\\?\\UNC\\nas\\share\\video\\a.mp4" << onThisSystem(true, false);
    QTest::newRow("verbatim UNC, other case")
        << "\\\\?\\unc\\nas\\share\\video\\a.mp4" << onThisSystem(true, false);
    // videos shares a text prefix with video but is a different folder.
    QTest::newRow("sibling folder") << "//nas/share/videos/a.mp4" << false;
    QTest::newRow("other share") << "//nas/other/video/a.mp4" << false;
    QTest::newRow("other server") << "//nas2/share/video/a.mp4" << false;
    // Climbing above video to another share's folder is refused on both systems, and so is a
    // stream named on the share.
    QTest::newRow("climbing out of the share") << "//nas/share/video/../../other/video/a.mp4" << false;
    QTest::newRow("stream on the share") << "//nas/share:s/video/a.mp4" << false;
}

void TestPathPolicy::shareFolder()
{
    QFETCH(QString, path);
    QFETCH(bool, allowed);
    QCOMPARE(PathPolicy::allows(path, {QStringLiteral("//nas/share/video")}, {}), allowed);
}

// A path cut short at a null would be judged on one text and opened as another.
void TestPathPolicy::nullCharacter_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("folder");

    // Each row puts a null character in a different place: in the path, in the folder, or only in
    // the picked file.
    const QString null(QChar(0));
    QTest::newRow("null, then a climb back into the folder")
        << at("outside/secret.slf") + null + QStringLiteral("/../../../cfg/x") << at("cfg");
    QTest::newRow("null at the end") << at("cfg/a.mp4") + null << at("cfg");
    QTest::newRow("null in the folder") << at("cfg/a.mp4") << at("cfg") + null;
    // Here the folder is empty and the path is the picked file without its null, so the refusal
    // shows that a picked entry holding a null matches nothing and an empty folder admits nothing.
    QTest::newRow("null in the picked path") << at("outside/picked.mp4") << QString();
}

void TestPathPolicy::nullCharacter()
{
    QFETCH(QString, path);
    QFETCH(QString, folder);
    // In every row the picked list holds one entry with a trailing null.
    const QStringList picked{at("outside/picked.mp4") + QChar(0)};
    QVERIFY(!PathPolicy::allows(path, {folder}, picked));
}

void TestPathPolicy::namesLocalFile_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("names");

    // Absolute, drive, drive-relative, share, verbatim and home paths all name a local file on
    // both systems, whichever separator they use.
    QTest::newRow("absolute") << "/etc/shadow" << true;
    QTest::newRow("root of a drive, backslash") << "\\Windows" << true;
    QTest::newRow("drive") << "C:\\Windows" << true;
    QTest::newRow("drive, lower case, forward slash") << "c:/windows" << true;
    QTest::newRow("drive-relative") << "D:x" << true;
    QTest::newRow("UNC") << "\\\\server\\share\\x" << true;
    QTest::newRow("verbatim") << "\\\\?\\C:\\x" << true;
    QTest::newRow("UNC with slashes") << "//server/share" << true;
    // A tilde counts only when it starts a home path: alone, or followed by a separator or a user
    // name. ~ followed by a space is ordinary text.
    QTest::newRow("home") << "~" << true;
    QTest::newRow("in the home") << "~/.bashrc" << true;
    QTest::newRow("in the home, backslash") << "~\\x" << true;
    QTest::newRow("another user's home") << "~root" << true;
    QTest::newRow("in another user's home") << "~root/.ssh/id_rsa" << true;
    QTest::newRow("tilde in text") << "~ hello" << false;
    // File URLs count in any letter case, even without slashes after the scheme.
    QTest::newRow("file URL") << "file:///etc/shadow" << true;
    QTest::newRow("file URL in upper case") << "FILE:/etc/shadow" << true;
    QTest::newRow("relative file URL") << "file:etc/shadow" << true;
    // A .. component counts anywhere, with either separator, but not inside a URL of another
    // scheme and not as part of a name such as a..b.
    QTest::newRow("climbing") << "../../etc/cron.d/x" << true;
    QTest::newRow("climbing in the middle") << "a/../../b" << true;
    QTest::newRow("climbing, backslash") << "a\\..\\..\\b" << true;
    QTest::newRow("climbing at the end") << "a/.." << true;
    QTest::newRow("http URL that climbs") << "http://camera/a/../b" << false;
    QTest::newRow("rtsp URL") << "rtsp://127.0.0.1:554/test" << false;
    QTest::newRow("plain name") << "a.mp4" << false;
    QTest::newRow("relative folder") << "clips/a.mp4" << false;
    QTest::newRow("dots inside a name") << "a..b" << false;
    QTest::newRow("command") << "video.downloadFile" << false;
    QTest::newRow("uuid") << "{6f1c2a9e-1b7d-4c1e-9a55-3d2f0c8e7b10}" << false;
    // A colon after a digit, as in 4:3 or 12:30:00, does not make a drive.
    QTest::newRow("ratio") << "4:3" << false;
    QTest::newRow("time") << "12:30:00" << false;
    // Empty text names nothing.
    QTest::newRow("empty") << "" << false;
}

void TestPathPolicy::namesLocalFile()
{
    QFETCH(QString, text);
    QFETCH(bool, names);
    QCOMPARE(PathPolicy::namesLocalFile(text), names);
}

void TestPathPolicy::localPathOf_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("path");

    // Text that is not a file URL comes back unchanged.
    QTest::newRow("plain path") << "/etc/shadow"
                                << "/etc/shadow";
    QTest::newRow("other URL") << "http://camera/x"
                               << "http://camera/x";
    QTest::newRow("file URL") << "file:///etc/shadow"
                              << "/etc/shadow";
    // Percent-encoding is decoded but the result is not normalised: an encoded .. stays a .. step,
    // and an encoded null becomes a real null character in the path.
    QTest::newRow("file URL, percent-encoded") << "file:///etc/%73hadow"
                                               << "/etc/shadow";
    QTest::newRow("file URL, encoded parent step") << "file:///srv/%2e%2e/etc"
                                                   << "/srv/../etc";
    // A localhost host, in any case, is dropped.
    QTest::newRow("file URL, localhost") << "file://LocalHost/etc/shadow"
                                         << "/etc/shadow";
    QTest::newRow("file URL, encoded null") << "file:///etc%00/x" << QStringLiteral("/etc") + QChar(0) + "/x";
    // A query or fragment makes the URL give no path, and so does a URL with no path at all.
    QTest::newRow("file URL with a query") << "file:///srv/a?/../../etc/shadow" << QString();
    QTest::newRow("file URL with a fragment") << "file:///srv/a#/../../etc/shadow" << QString();
    QTest::newRow("file URL without a path") << "file:" << QString();
    QTest::newRow("file URL of a drive")
        << "file:///C:/x" << QString::fromLatin1(onThisSystem(true, false) ? "C:/x" : "/C:/x");
    QTest::newRow("file URL of a share")
        << "file://server/share/x"
        << (onThisSystem(true, false) ? QStringLiteral("//server/share/x") : QString());
}

void TestPathPolicy::localPathOf()
{
    QFETCH(QString, text);
    QFETCH(QString, path);
    QCOMPARE(PathPolicy::localPathOf(text), path);
}

QTEST_GUILESS_MAIN(TestPathPolicy)
#include "tst_PathPolicy.moc"
