/*
 * Tests OriginDialog, which asks through a QMessageBox whether a web origin may use LocalService
 * and reports each decision through the answered(origin, allowed) signal declared by
 * OriginQuestion. The helpers find the visible QMessageBox among top-level widgets, read its text
 * and click a button by its label. ask queues origins so that only one box shows at a time, and
 * withdraw removes a waiting or shown question without emitting an answer. QTRY macros poll
 * events, because a box may close or the next one may show after the triggering call returns.
 */
#include "app/OriginDialog.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QtTest>

class TestOriginDialog : public QObject
{
    Q_OBJECT

private slots:
    // Runs after each test and destroys objects scheduled with deleteLater, so they are gone
    // before the next test counts top-level widgets.
    void cleanup();

    void nobodyToAskOnTheOffscreenPlatform();
    void answerIsTheButtonClicked_data();
    void answerIsTheButtonClicked();
    void questionsAreAskedOneAfterAnother();
    void withdrawnQuestionGetsNoAnswer();

private:
    static QList<QMessageBox*> openBoxes();
    static QStringList shownQuestions();
    static void clickInShownBox(const QString& button);
};

QStringList TestOriginDialog::shownQuestions()
{
    QStringList texts;
    for (QMessageBox* box : openBoxes())
        texts << box->text();
    return texts;
}

// Requires exactly one shown box and clicks any button whose label matches; if no label matches,
// nothing is clicked and a later check fails.
void TestOriginDialog::clickInShownBox(const QString& button)
{
    const QList<QMessageBox*> boxes = openBoxes();
    QVERIFY(boxes.size() == 1);
    for (QAbstractButton* candidate : boxes.first()->buttons()) {
        if (candidate->text() == button)
            candidate->click();
    }
}

// Only visible boxes count, so a hidden box that is still alive is ignored.
QList<QMessageBox*> TestOriginDialog::openBoxes()
{
    QList<QMessageBox*> boxes;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* box = qobject_cast<QMessageBox*>(widget); box && box->isVisible())
            boxes << box;
    }
    return boxes;
}

void TestOriginDialog::cleanup()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

void TestOriginDialog::nobodyToAskOnTheOffscreenPlatform()
{
    QCOMPARE(QGuiApplication::platformName(), QStringLiteral("offscreen"));
    // canAsk reports false on the offscreen platform, yet the other tests still get boxes from ask
    // there.
    QVERIFY(!OriginDialog().canAsk());
}

void TestOriginDialog::answerIsTheButtonClicked_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<bool>("allowed");
    QTest::newRow("allow") << "Allow" << true;
    QTest::newRow("deny") << "Deny" << false;
    // An empty label means pressing Escape instead, which must count as a denial.
    QTest::newRow("escape") << "" << false;
}

void TestOriginDialog::answerIsTheButtonClicked()
{
    QFETCH(QString, button);
    QFETCH(bool, allowed);
    OriginDialog dialog;
    QSignalSpy answers(&dialog, &OriginQuestion::answered);
    dialog.ask(QStringLiteral("https://new.example"));
    QCOMPARE(openBoxes().size(), 1);
    QMessageBox* box = openBoxes().first();
    QCOMPARE(box->text(), QStringLiteral("Allow pages from https://new.example to use LocalService?"));
    if (button.isEmpty()) {
        QTest::keyClick(box, Qt::Key_Escape);
    } else {
        for (QAbstractButton* candidate : box->buttons()) {
            if (candidate->text() == button)
                candidate->click();
        }
    }
    QCOMPARE(answers.count(), 1);
    QCOMPARE(answers.first().at(0).toString(), QStringLiteral("https://new.example"));
    QCOMPARE(answers.first().at(1).toBool(), allowed);
    // Polls until the box is no longer visible, since closing may happen after the click returns.
    QTRY_VERIFY(openBoxes().isEmpty());
}

// One dialog at a time: the next origin's question shows once the open one is answered or withdrawn.
void TestOriginDialog::questionsAreAskedOneAfterAnother()
{
    OriginDialog dialog;
    QSignalSpy answers(&dialog, &OriginQuestion::answered);
    // Trace: a is shown; the duplicate a adds nothing, so b, c and d wait. Withdrawing waiting c
    // drops it, and withdrawing shown a brings up b. Allow on b brings up d, and Deny on d leaves
    // no box. Only b and d are answered.
    for (const char* origin : {"https://a.example", "https://a.example", "https://b.example",
                               "https://c.example", "https://d.example"})
        dialog.ask(QString::fromLatin1(origin));
    QCOMPARE(shownQuestions(), QStringList{OriginDialog::questionFor(QStringLiteral("https://a.example"))});

    // A waiting question withdrawn never shows; the shown one withdrawn makes way for the next.
    dialog.withdraw(QStringLiteral("https://c.example"));
    dialog.withdraw(QStringLiteral("https://a.example"));
    QTRY_COMPARE(shownQuestions(),
                 QStringList{OriginDialog::questionFor(QStringLiteral("https://b.example"))});

    clickInShownBox(QStringLiteral("Allow"));
    QTRY_COMPARE(shownQuestions(),
                 QStringList{OriginDialog::questionFor(QStringLiteral("https://d.example"))});
    clickInShownBox(QStringLiteral("Deny"));
    QTRY_VERIFY(openBoxes().isEmpty());

    QCOMPARE(answers.size(), 2);
    // Each recorded emission holds the origin string and the allowed flag.
    QCOMPARE(answers.at(0), (QVariantList{QStringLiteral("https://b.example"), true}));
    QCOMPARE(answers.at(1), (QVariantList{QStringLiteral("https://d.example"), false}));

    // Asked again once answered: shown again.
    dialog.ask(QStringLiteral("https://b.example"));
    QCOMPARE(shownQuestions(), QStringList{OriginDialog::questionFor(QStringLiteral("https://b.example"))});
    dialog.withdraw(QStringLiteral("https://b.example"));
}

void TestOriginDialog::withdrawnQuestionGetsNoAnswer()
{
    OriginDialog dialog;
    QSignalSpy answers(&dialog, &OriginQuestion::answered);
    dialog.ask(QStringLiteral("https://a.example"));
    dialog.withdraw(QStringLiteral("https://a.example"));
    // The box closes without any answer being emitted.
    QTRY_VERIFY(openBoxes().isEmpty());
    QCOMPARE(answers.count(), 0);
}

QTEST_MAIN(TestOriginDialog)
#include "tst_origindialog.moc"
