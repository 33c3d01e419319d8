#pragma once

#include <QProcess>

// A process in a group of its own, so that everything it starts can be ended with it.
class GroupProcess : public QProcess
{
public:
    // Asks the whole group to end, then makes sure it has.
    void endGroup();

protected:
    void setupChildProcess() override;
};
