// end_session EXE_NAME: ends the user's session for one program, as Windows does at log-off: every
// top-level window of the program's processes gets WM_QUERYENDSESSION and then WM_ENDSESSION. Exit status
// 0 when a window of the program was told, 1 otherwise.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <tlhelp32.h>

#include <cstdio>
#include <set>
#include <string>

namespace
{

// A window that does not answer within this time is passed over.
constexpr UINT kAnswerTimeoutMs = 5000;

std::set<DWORD> processesNamed(const std::wstring& name)
{
    std::set<DWORD> ids;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof(entry);
    for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
        if (_wcsicmp(entry.szExeFile, name.c_str()) == 0)
            ids.insert(entry.th32ProcessID);
    }
    CloseHandle(snapshot);
    return ids;
}

struct Search {
    std::set<DWORD> processes;
    int told = 0;
};

BOOL CALLBACK tellWindow(HWND hwnd, LPARAM context)
{
    auto* search = reinterpret_cast<Search*>(context);
    DWORD process = 0;
    GetWindowThreadProcessId(hwnd, &process);
    if (!search->processes.count(process))
        return TRUE;
    DWORD_PTR answer = 0;
    SendMessageTimeoutW(hwnd, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF, SMTO_ABORTIFHUNG, kAnswerTimeoutMs,
                        &answer);
    SendMessageTimeoutW(hwnd, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF, SMTO_ABORTIFHUNG, kAnswerTimeoutMs,
                        &answer);
    ++search->told;
    return TRUE;
}

} // namespace

int wmain(int argc, wchar_t** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: end_session EXE_NAME\n");
        return 2;
    }
    Search search;
    search.processes = processesNamed(argv[1]);
    EnumWindows(tellWindow, reinterpret_cast<LPARAM>(&search));
    std::printf("end_session: %d windows told\n", search.told);
    return search.told > 0 ? 0 : 1;
}
