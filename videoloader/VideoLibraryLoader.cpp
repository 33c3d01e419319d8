#include "videoloader/VideoLibraryLoader.h"

#include "video/VideoControl.h"
#include "videoloader/VideoControlFunctions.h"

#include <QDir>
#include <QFileInfo>
#include <QLibrary>

#include <array>

namespace
{

enum FunctionIndex {
#define LOCALSERVICE_FUNCTION_INDEX(ret, name, symbol, params, args) k##name,
    LOCALSERVICE_VIDEO_CONTROL_FUNCTIONS(LOCALSERVICE_FUNCTION_INDEX)
#undef LOCALSERVICE_FUNCTION_INDEX
        kFunctionCount
};

struct FunctionSymbol {
    const char* name;
    const char* symbol;
};

constexpr std::array<FunctionSymbol, kFunctionCount> kFunctionSymbols{{
#define LOCALSERVICE_FUNCTION_SYMBOL(ret, name, symbol, params, args) {#name, symbol},
    LOCALSERVICE_VIDEO_CONTROL_FUNCTIONS(LOCALSERVICE_FUNCTION_SYMBOL)
#undef LOCALSERVICE_FUNCTION_SYMBOL
}};

using BoundFunctions = std::array<QFunctionPointer, kFunctionCount>;

// The loaded library's functions. Like the dynamic linker's own tables this exists once per process:
// the VC_* functions that read it are free functions of a C++ interface. Written on the main thread
// before the service starts, only read afterwards.
BoundFunctions s_bound{};

template <typename Result>
Result unboundResult()
{
    return Result();
}

} // namespace

// The executable's VC_* functions: each calls the bound library's function of the same name.
// The name and the argument list are pasted as they are: parentheses would change their meaning.
// NOLINTBEGIN(bugprone-macro-parentheses)
#define LOCALSERVICE_FORWARD(ret, name, symbol, params, args)                                                \
    ret name params                                                                                          \
    {                                                                                                        \
        const QFunctionPointer bound = s_bound[k##name];                                                     \
        if (!bound)                                                                                          \
            return unboundResult<ret>();                                                                     \
        return reinterpret_cast<decltype(&name)>(bound) args;                                                \
    }
LOCALSERVICE_VIDEO_CONTROL_FUNCTIONS(LOCALSERVICE_FORWARD)
#undef LOCALSERVICE_FORWARD
// NOLINTEND(bugprone-macro-parentheses)

QStringList VideoLibraryLoader::candidates(const QString& setting, const QStringList& folders, QString* error)
{
    QString file;
    if (setting.isEmpty() || setting == QLatin1String("open"))
        file = QLatin1String(kOpenLibraryFile);
    else if (setting == QLatin1String("standin"))
        file = QLatin1String(kStandInLibraryFile);
    else if (QDir::isAbsolutePath(setting))
        return {QDir::cleanPath(setting)};
    else {
        *error =
            QStringLiteral("no video control library named by %1=\"%2\": it must be \"open\", \"standin\" or "
                           "an absolute path to a library file")
                .arg(QLatin1String(kSettingName), setting);
        return {};
    }
    QStringList files;
    for (const QString& folder : folders)
        files << QDir(folder).absoluteFilePath(file);
    if (files.isEmpty())
        *error = QStringLiteral("no folder to look for %1 in").arg(file);
    return files;
}

bool VideoLibraryLoader::load(const QStringList& candidates, QString* error)
{
    for (const QString& candidate : candidates) {
        if (QFileInfo(candidate).isFile())
            return bind(QFileInfo(candidate).absoluteFilePath(), error);
    }
    *error = QStringLiteral("no video control library at %1").arg(candidates.join(QLatin1String(", ")));
    return false;
}

bool VideoLibraryLoader::bind(const QString& path, QString* error)
{
    QLibrary library(path);
    // Unresolvable dependencies of the library fail here, not at the first call of a function.
    library.setLoadHints(QLibrary::ResolveAllSymbolsHint);
    if (!library.load()) {
        *error = QStringLiteral("cannot load video control library %1: %2").arg(path, library.errorString());
        return false;
    }
    BoundFunctions resolved{};
    for (std::size_t i = 0; i < kFunctionSymbols.size(); ++i) {
        resolved[i] = library.resolve(kFunctionSymbols[i].symbol);
        if (!resolved[i]) {
            *error = QStringLiteral("video control library %1 lacks the function %2")
                         .arg(path, QLatin1String(kFunctionSymbols[i].name));
            return false;
        }
    }
    s_bound = resolved;
    m_fileName = path;
    return true;
}
