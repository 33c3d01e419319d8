// Texts a page could name as local paths, through the path policy, against a small folder tree with
// a link out of the configured folder. A path it allows resolves inside the folder and holds no null;
// a resolved path has no "." or ".." step and resolves to itself; a text that names no local file is
// passed on as it is.
#include "FuzzCheck.h"
#include "util/PathPolicy.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cstdint>

namespace
{

// root/cfg (configured), root/cfg/sub, root/outside, root/cfg/escape -> root/outside
struct Fixture {
    QTemporaryDir dir;
    QString root;
    QString folder;
};

// Never destroyed: libFuzzer leaves by exit().
Fixture& fixture()
{
    static Fixture* const f = new Fixture;
    return *f;
}

bool hasDotStep(const QString& resolved)
{
    for (const QString& step : resolved.split(QLatin1Char('/'))) {
        if (step == QLatin1String(".") || step == QLatin1String(".."))
            return true;
    }
    return false;
}

void checkPath(const QString& path)
{
    const QString resolved = PathPolicy::resolve(path);
    if (!resolved.isEmpty()) {
        fuzzCheck(!resolved.contains(QChar(0)), "a resolved path holds no null");
        fuzzCheck(!hasDotStep(resolved), "a resolved path has no . or .. step");
        fuzzCheck(PathPolicy::resolve(resolved) == resolved, "a resolved path resolves to itself");
    }
    if (PathPolicy::allows(path, {fixture().folder}, {})) {
        fuzzCheck(!path.contains(QChar(0)), "an allowed path holds no null");
        fuzzCheck(PathPolicy::isWithin(resolved, fixture().folder),
                  "an allowed path resolves inside the folder");
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    Fixture& f = fixture();
    f.root = QFileInfo(f.dir.path()).canonicalFilePath();
    QDir root(f.root);
    root.mkpath(QStringLiteral("cfg/sub"));
    root.mkpath(QStringLiteral("outside"));
    QFile::link(root.filePath(QStringLiteral("outside")), root.filePath(QStringLiteral("cfg/escape")));
    f.folder = root.filePath(QStringLiteral("cfg"));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), int(size));
    // As given, and below the tree's root so that relative texts reach the folder and its link.
    checkPath(text);
    checkPath(fixture().root + QLatin1Char('/') + text);
    checkPath(PathPolicy::localPathOf(text));
    if (!PathPolicy::namesLocalFile(text))
        fuzzCheck(PathPolicy::localPathOf(text) == text,
                  "a text that names no local file is passed on as it is");
    return 0;
}
