/*
 * Keeps the name of the current step, counts passing and failing checks, and prints each failure
 * and each note tagged with that step. Every print is flushed at once, so lines already written
 * survive a process that ends through std::_Exit.
 */
#include "tests/native/scenario/ScenarioChecks.h"

#include <cstdio>

void ScenarioChecks::beginStep(const std::string& name)
{
    m_step = name;
    std::printf("-- %s\n", name.c_str());
    std::fflush(stdout);
}

bool ScenarioChecks::verify(bool condition, const char* expression, const char* file, int line)
{
    if (condition) {
        ++m_passed;
        return true;
    }
    ++m_failed;
    std::printf("FAIL [%s] %s (%s:%d)\n", m_step.c_str(), expression, file, line);
    std::fflush(stdout);
    return false;
}

void ScenarioChecks::note(const std::string& text)
{
    std::printf("note [%s] %s\n", m_step.c_str(), text.c_str());
    std::fflush(stdout);
}
