#pragma once

#include "tests/e2e/XvfbSession.h"

#include <QApplication>
#include <QTest>

// Runs a Qt test on a private X server; the server comes first, as the application must start on it.
template <class Test>
int runTestOnXvfb(int argc, char** argv)
{
    if (!XvfbSession::isInstalled()) {
        qWarning("Xvfb is not installed (tools/deps.sh installs it): skipped");
        return 0;
    }
    XvfbSession session(1024, 768);
    if (!session.isRunning()) {
        qWarning("%s", qPrintable(session.errorString()));
        return 1;
    }
    qputenv("DISPLAY", session.display().toLocal8Bit());
    qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication app(argc, argv);
    Test test;
    return QTest::qExec(&test, argc, argv);
}
