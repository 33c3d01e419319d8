/*
 * Checks docs/commands.md against the dispatch tables. initTestCase reads the file at
 * COMMAND_REFERENCE_PATH and collects each command heading. One test checks that every served
 * command has a heading; the other checks that every heading names a served command and that none
 * appears twice.
 */
#include "dispatch/OtherMessageDispatch.h"
#include "dispatch/VideoMessageDispatch.h"
#include "dispatch/WindowMessageDispatch.h"

#include <QFile>
#include <QRegularExpression>
#include <QtTest>

// docs/commands.md against the dispatch tables: a command heading per served command, no heading for a
// command that does not exist.
class tst_CommandReference : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void everyServedCommandIsDocumented();
    void everyDocumentedCommandIsServed();

private:
    static QStringList servedCommands();
    static QStringList prefixed(const QString& module, const QStringList& methods);

    QStringList m_headings;
};

// For example, module "window" and method "showWnd" give "window.showWnd".
QStringList tst_CommandReference::prefixed(const QString& module, const QStringList& methods)
{
    QStringList commands;
    for (const QString& method : methods) {
        commands << module + QLatin1Char('.') + method;
    }
    return commands;
}

QStringList tst_CommandReference::servedCommands()
{
    // The server answers these itself; they never reach a dispatcher.
    QStringList commands{"system.webconnect", "system.get", "system.disconnect", "detectport"};
    // The dispatchers' method names are prefixed with their module, matching the form the headings
    // use.
    commands << prefixed("window", WindowMessageDispatch::methods())
             << prefixed("video", VideoMessageDispatch::methods())
             << prefixed("other", OtherMessageDispatch::methods());
    return commands;
}

// A command's section starts with a level-3 heading that is the command in backticks, and nothing else.
void tst_CommandReference::initTestCase()
{
    QFile reference(QStringLiteral(COMMAND_REFERENCE_PATH));
    QVERIFY2(reference.open(QIODevice::ReadOnly | QIODevice::Text), qPrintable(reference.fileName()));
    // Matched against the whole trimmed line, so "### `video.uploadFile`" yields video.uploadFile,
    // while a heading with text after the backticks or at another level does not match.
    const QRegularExpression heading(QStringLiteral("^### `([^`]+)`$"));
    while (!reference.atEnd()) {
        const QRegularExpressionMatch match =
            heading.match(QString::fromUtf8(reference.readLine()).trimmed());
        if (match.hasMatch()) {
            m_headings << match.captured(1);
        }
    }
    // With no headings at all, the two tests would have nothing to compare, so the run fails here.
    QVERIFY(!m_headings.isEmpty());
}

void tst_CommandReference::everyServedCommandIsDocumented()
{
    QStringList missing;
    for (const QString& command : servedCommands()) {
        if (!m_headings.contains(command)) {
            missing << command;
        }
    }
    QVERIFY2(missing.isEmpty(), qPrintable("not in docs/commands.md: " + missing.join(", ")));
}

void tst_CommandReference::everyDocumentedCommandIsServed()
{
    // Computed once instead of once per heading.
    const QStringList served = servedCommands();
    QStringList unknown;
    QStringList twice;
    for (const QString& heading : m_headings) {
        if (!served.contains(heading)) {
            unknown << heading;
        }
        // A heading found more than once is listed only once.
        if (m_headings.count(heading) > 1 && !twice.contains(heading)) {
            twice << heading;
        }
    }
    QVERIFY2(unknown.isEmpty(), qPrintable("documented but not served: " + unknown.join(", ")));
    QVERIFY2(twice.isEmpty(), qPrintable("documented twice: " + twice.join(", ")));
}

QTEST_GUILESS_MAIN(tst_CommandReference)
#include "tst_CommandReference.moc"
