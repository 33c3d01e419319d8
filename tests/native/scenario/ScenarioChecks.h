#pragma once

#include <string>

// Counts the checks of a plain C++ test program and reports the failures as they happen.
class ScenarioChecks
{
public:
    void beginStep(const std::string& name);
    bool verify(bool condition, const char* expression, const char* file, int line);
    // A known difference of the platform the checks run on, printed once where it changes a check.
    void note(const std::string& text);

    int passed() const { return m_passed; }
    int failed() const { return m_failed; }

private:
    std::string m_step;
    int m_passed = 0;
    int m_failed = 0;
};

#define SCENARIO_CHECK(checks, condition)                                                                    \
    (checks).verify(static_cast<bool>(condition), #condition, __FILE__, __LINE__)
