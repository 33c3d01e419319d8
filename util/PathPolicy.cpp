#include "util/PathPolicy.h"

#include <QFileInfo>
#include <QUrl>

namespace
{

#ifdef Q_OS_WIN
constexpr Qt::CaseSensitivity kCase = Qt::CaseInsensitive;
#else
constexpr Qt::CaseSensitivity kCase = Qt::CaseSensitive;
#endif

const QChar kSlash(QLatin1Char('/'));
const QChar kBackslash(QLatin1Char('\\'));
const QLatin1String kFileScheme("file:");
const QLatin1String kLocalHost("localhost");

bool isAsciiLetter(QChar character)
{
    return (character >= QLatin1Char('a') && character <= QLatin1Char('z')) ||
           (character >= QLatin1Char('A') && character <= QLatin1Char('Z'));
}

bool isSeparator(QChar character)
{
    return character == kSlash || character == kBackslash;
}

bool startsWithDrive(const QString& text)
{
    return text.size() >= 2 && isAsciiLetter(text.at(0)) && text.at(1) == QLatin1Char(':');
}

// A path cut into the root a local file can live under ("/", "C:/", "//server/share/") and the
// steps below it; no root when the path has none.
struct RootedPath {
    QString root;
    QString steps;
    // Given with the "\\?\" prefix: the file system takes its steps as written, without
    // resolving "." and "..".
    bool verbatim = false;
};

#ifdef Q_OS_WIN

const QLatin1String kVerbatimPrefix("//?/");
const QLatin1String kDevicePrefix("//./");
const QLatin1String kVerbatimUnc("UNC/");

bool isReservedDevice(const QString& name)
{
    // Windows opens the device for these, with any extension and trailing spaces before it.
    static const QStringList devices{
        QStringLiteral("CON"),    QStringLiteral("PRN"),     QStringLiteral("AUX"),   QStringLiteral("NUL"),
        QStringLiteral("CONIN$"), QStringLiteral("CONOUT$"), QStringLiteral("CLOCK$")};
    QString base = name.left(name.indexOf(QLatin1Char('.')));
    while (base.endsWith(QLatin1Char(' ')))
        base.chop(1);
    if (devices.contains(base, Qt::CaseInsensitive))
        return true;
    const QString port = base.left(3);
    if (base.size() != 4 || (port.compare(QLatin1String("COM"), Qt::CaseInsensitive) != 0 &&
                             port.compare(QLatin1String("LPT"), Qt::CaseInsensitive) != 0))
        return false;
    const QChar number = base.at(3);
    return (number >= QLatin1Char('0') && number <= QLatin1Char('9')) || number == QChar(0xB9) ||
           number == QChar(0xB2) || number == QChar(0xB3);
}

// A name that Windows takes as written: no stream (":"), no wildcard, no device, and no trailing
// dot or space, which Windows would strip (so that ".. " climbs like "..").
bool isPlainName(const QString& name)
{
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        return false;
    if (name.contains(QLatin1Char(':')) || name.contains(QLatin1Char('?')) || name.contains(QLatin1Char('*')))
        return false;
    if (name.endsWith(QLatin1Char('.')) || name.endsWith(QLatin1Char(' ')))
        return false;
    return !isReservedDevice(name);
}

RootedPath uncRooted(const QString& path)
{
    const int serverEnd = path.indexOf(kSlash, 2);
    if (serverEnd < 0)
        return {};
    const int shareEnd = path.indexOf(kSlash, serverEnd + 1);
    const QString server = path.mid(2, serverEnd - 2);
    const QString share = path.mid(serverEnd + 1, shareEnd < 0 ? -1 : shareEnd - serverEnd - 1);
    if (!isPlainName(server) || !isPlainName(share))
        return {};
    return {QStringLiteral("//") + server + kSlash + share + kSlash,
            shareEnd < 0 ? QString() : path.mid(shareEnd + 1)};
}

RootedPath rooted(const QString& path)
{
    // By hand: QDir::fromNativeSeparators drops a "\\?\" prefix, and with it what it means.
    QString separated = QString(path).replace(kBackslash, kSlash);
    if (separated.startsWith(kDevicePrefix))
        return {};
    const bool verbatim = separated.startsWith(kVerbatimPrefix);
    if (verbatim) {
        separated.remove(0, kVerbatimPrefix.size());
        if (separated.startsWith(kVerbatimUnc, Qt::CaseInsensitive))
            separated.replace(0, kVerbatimUnc.size(), QStringLiteral("//"));
    }
    RootedPath result;
    if (separated.size() >= 3 && startsWithDrive(separated) && separated.at(2) == kSlash)
        result = {separated.at(0).toUpper() + QStringLiteral(":/"), separated.mid(3)};
    else if (separated.startsWith(QLatin1String("//")))
        result = uncRooted(separated);
    result.verbatim = verbatim;
    return result;
}

#else

bool isPlainName(const QString&)
{
    return true;
}

RootedPath rooted(const QString& path)
{
    if (!path.startsWith(kSlash))
        return {};
    return {QString(kSlash), path.mid(1)};
}

#endif

QString parentOf(const QString& resolved, const QString& root)
{
    const int slash = resolved.lastIndexOf(kSlash);
    return slash < root.size() ? root : resolved.left(slash);
}

QString childOf(const QString& resolved, const QString& name)
{
    return resolved.endsWith(kSlash) ? resolved + name : resolved + kSlash + name;
}

// "~", "~/x", "~user" or "~user/x": the shell's home folders, which no library expands.
bool isHomePath(const QString& text)
{
    if (!text.startsWith(QLatin1Char('~')))
        return false;
    for (int i = 1; i < text.size(); ++i) {
        const QChar character = text.at(i);
        if (isSeparator(character))
            return true;
        if (!character.isLetterOrNumber() && character != QLatin1Char('.') && character != QLatin1Char('_') &&
            character != QLatin1Char('-'))
            return false;
    }
    return true;
}

// "scheme:" of two characters or more, as URLs start; one letter and a colon is a drive.
bool hasUrlScheme(const QString& text)
{
    const int colon = text.indexOf(QLatin1Char(':'));
    if (colon < 2 || !isAsciiLetter(text.at(0)))
        return false;
    for (int i = 1; i < colon; ++i) {
        const QChar character = text.at(i);
        if (!isAsciiLetter(character) && !character.isDigit() && character != QLatin1Char('+') &&
            character != QLatin1Char('-') && character != QLatin1Char('.'))
            return false;
    }
    return true;
}

bool climbs(const QString& text)
{
    int start = 0;
    for (int i = 0; i <= text.size(); ++i) {
        if (i < text.size() && !isSeparator(text.at(i)))
            continue;
        if (text.midRef(start, i - start) == QLatin1String(".."))
            return true;
        start = i + 1;
    }
    return false;
}

} // namespace

QString PathPolicy::resolve(const QString& path)
{
    if (path.contains(QChar(0)))
        return QString();
    const RootedPath start = rooted(path);
    if (start.root.isEmpty())
        return QString();
    QString root = start.root;
    QString resolved = root;
    // Step by step as the file system walks it: a link met on the way is followed before any
    // later "..", so the parent of a link is the parent of its target.
    const QStringList steps = start.steps.split(kSlash, Qt::SkipEmptyParts);
    for (const QString& step : steps) {
        if (step == QLatin1String(".") || step == QLatin1String("..")) {
            if (start.verbatim)
                return QString();
            if (step == QLatin1String(".."))
                resolved = parentOf(resolved, root);
            continue;
        }
        if (!isPlainName(step))
            return QString();
        const QString next = childOf(resolved, step);
        const QFileInfo info(next);
        if (info.exists()) {
            resolved = info.canonicalFilePath();
            root = rooted(resolved).root;
            if (root.isEmpty())
                return QString();
        } else if (info.isSymLink()) {
            return QString();
        } else {
            resolved = next;
        }
    }
    return resolved;
}

bool PathPolicy::isWithin(const QString& resolvedPath, const QString& resolvedFolder)
{
    if (resolvedPath.isEmpty() || resolvedFolder.isEmpty())
        return false;
    if (resolvedPath.compare(resolvedFolder, kCase) == 0)
        return true;
    const QString folderPrefix = resolvedFolder.endsWith(kSlash) ? resolvedFolder : resolvedFolder + kSlash;
    return resolvedPath.startsWith(folderPrefix, kCase);
}

bool PathPolicy::allows(const QString& path, const QStringList& folders, const QStringList& picked)
{
    const QString resolved = resolve(path);
    if (resolved.isEmpty())
        return false;
    for (const QString& pick : picked) {
        if (resolve(pick).compare(resolved, kCase) == 0)
            return true;
    }
    for (const QString& folder : folders) {
        if (isWithin(resolved, resolve(folder)))
            return true;
    }
    return false;
}

bool PathPolicy::namesLocalFile(const QString& text)
{
    if (text.isEmpty())
        return false;
    if (text.startsWith(kFileScheme, Qt::CaseInsensitive) || isSeparator(text.at(0)) ||
        startsWithDrive(text) || isHomePath(text))
        return true;
    return !hasUrlScheme(text) && climbs(text);
}

QString PathPolicy::localPathOf(const QString& text)
{
    if (!text.startsWith(kFileScheme, Qt::CaseInsensitive))
        return text;
    // A library that cuts the URL its own way must not reach a file other than the one judged.
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.hasQuery() || url.hasFragment())
        return QString();
    const QString host = url.host().compare(kLocalHost, Qt::CaseInsensitive) == 0 ? QString() : url.host();
    const QString path = url.path(QUrl::FullyDecoded);
#ifdef Q_OS_WIN
    if (!host.isEmpty())
        return QStringLiteral("//") + host + path;
    // file:///C:/x names C:/x.
    return path.startsWith(kSlash) && startsWithDrive(path.mid(1)) ? path.mid(1) : path;
#else
    return host.isEmpty() ? path : QString();
#endif
}
