#pragma once

#include <QString>
#include <QStringList>

// The SLF library, loaded at run time on first use and kept loaded. A failed load is retried on
// the next use, so a library installed later is found.
class SlfLibrary
{
public:
    // TAVSLF_WebProcess(filePath, key, block): 1 on success, anything else is a failure.
    using WebProcess = int (*)(const char* filePath, const char* key, void* block);

    // The executable's folder first, then the system's search by name.
    static QStringList defaultCandidates();

    // Where the library is looked for, in order (file paths or names as QLibrary takes them).
    // Resets a library found before.
    static void setCandidates(const QStringList& candidates);

    // Replaces the library's function (tests); nullptr goes back to loading the library.
    static void setWebProcess(WebProcess function);

    // The library's function, or nullptr with the reason in *error. Thread-safe.
    static WebProcess webProcess(QString* error);
};
