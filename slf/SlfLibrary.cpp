/*
 * Finds TAVSLF_WebProcess at run time and keeps it. All state sits in one mutex-guarded static
 * record. webProcess returns a function set by setWebProcess first, else the one found before,
 * else tries each candidate in order and keeps the first library that both loads and exports the
 * function. A failed search keeps nothing, so the next call searches again. setCandidates replaces
 * the list and drops the function found before, so the next call searches the new list.
 */
#include "slf/SlfLibrary.h"

#include <QCoreApplication>
#include <QDir>
#include <QLibrary>
#include <QMutex>
#include <QMutexLocker>
#include <memory>

namespace
{

constexpr char kLibraryName[] = "slf";
constexpr char kFunctionName[] = "TAVSLF_WebProcess";

struct LoaderState {
    QMutex lock;
    bool candidatesSet = false;
    QStringList candidates;
    SlfLibrary::WebProcess injected = nullptr;
    SlfLibrary::WebProcess loaded = nullptr;
    // Kept so the library stays loaded; QLibrary does not unload on destruction.
    std::unique_ptr<QLibrary> library;
};

LoaderState& loaderState()
{
    // A function-local static is constructed on first use, and its construction is thread-safe.
    static LoaderState state;
    return state;
}

SlfLibrary::WebProcess loadFrom(const QString& candidate, std::unique_ptr<QLibrary>* kept, QString* error)
{
    auto library = std::make_unique<QLibrary>(candidate);
    if (!library->load()) {
        *error = library->errorString();
        return nullptr;
    }
    const auto function = reinterpret_cast<SlfLibrary::WebProcess>(library->resolve(kFunctionName));
    if (!function) {
        *error = QStringLiteral("%1 has no %2").arg(library->fileName(), QLatin1String(kFunctionName));
        // A library that loads but lacks the function is unloaded rather than left in the process.
        library->unload();
        return nullptr;
    }
    *kept = std::move(library);
    return function;
}

} // namespace

QStringList SlfLibrary::defaultCandidates()
{
    const QString name = QString::fromLatin1(kLibraryName);
    return {QDir(QCoreApplication::applicationDirPath()).filePath(name), name};
}

void SlfLibrary::setCandidates(const QStringList& candidates)
{
    LoaderState& state = loaderState();
    QMutexLocker locker(&state.lock);
    state.candidatesSet = true;
    state.candidates = candidates;
    state.loaded = nullptr;
    state.library.reset();
}

void SlfLibrary::setWebProcess(WebProcess function)
{
    LoaderState& state = loaderState();
    QMutexLocker locker(&state.lock);
    state.injected = function;
}

SlfLibrary::WebProcess SlfLibrary::webProcess(QString* error)
{
    LoaderState& state = loaderState();
    QMutexLocker locker(&state.lock);
    // A function set for tests wins even over a library already loaded.
    if (state.injected) {
        return state.injected;
    }
    if (state.loaded) {
        return state.loaded;
    }
    // Candidates set to an empty list mean no search at all, and the error reads "no place to look
    // for the library".
    const QStringList candidates = state.candidatesSet ? state.candidates : defaultCandidates();
    QStringList reasons;
    for (const QString& candidate : candidates) {
        QString reason;
        state.loaded = loadFrom(candidate, &state.library, &reason);
        if (state.loaded) {
            return state.loaded;
        }
        // One reason per failed candidate, later joined with "; " in the candidates' order.
        reasons << reason;
    }
    if (error) {
        *error = reasons.isEmpty() ? QStringLiteral("no place to look for the library")
                                   : reasons.join(QStringLiteral("; "));
    }
    return nullptr;
}
