#include "tests/native/scenario/DesktopScenario.h"
#include "tests/native/scenario/SimulatedScenarioHost.h"
#ifdef _WIN32
#include "tests/native/scenario/Win32ScenarioHost.h"
#endif

#include <cstdio>
#include <cstring>
#include <memory>

// desktop_scenario [simulated|win32]: runs the scenario against one backend and prints
// "<backend>: N passed, N failed"; the exit status is 0 only when nothing failed.
int main(int argc, char** argv)
{
    const char* backend = argc > 1 ? argv[1] : "simulated";
    std::unique_ptr<ScenarioHost> host;
    if (std::strcmp(backend, "simulated") == 0)
        host = std::make_unique<SimulatedScenarioHost>();
#ifdef _WIN32
    else if (std::strcmp(backend, "win32") == 0)
        host = std::make_unique<Win32ScenarioHost>();
#endif
    if (!host) {
        std::fprintf(stderr, "desktop_scenario: unknown backend %s\n", backend);
        return 2;
    }
    DesktopScenario scenario(*host);
    scenario.run();
    std::printf("%s: %d passed, %d failed\n", host->name(), scenario.checks().passed(),
                scenario.checks().failed());
    return scenario.checks().failed() == 0 && scenario.checks().passed() > 0 ? 0 : 1;
}
