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
    void cleanup();

    void nobodyToAskOnTheOffscreenPlatform();
    void answerIsTheButtonClicked_data();
    void answerIsTheButtonClicked();
    void oneDialogPerOrigin();
    void withdrawnQuestionGetsNoAnswer();

private:
    static QList<QMessageBox*> openBoxes();
};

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
    QVERIFY(!OriginDialog().canAsk());
}

void TestOriginDialog::answerIsTheButtonClicked_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<bool>("allowed");
    QTest::newRow("allow") << "Allow" << true;
    QTest::newRow("deny") << "Deny" << false;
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
    QTRY_VERIFY(openBoxes().isEmpty());
}

void TestOriginDialog::oneDialogPerOrigin()
{
    OriginDialog dialog;
    dialog.ask(QStringLiteral("https://a.example"));
    dialog.ask(QStringLiteral("https://a.example"));
    dialog.ask(QStringLiteral("https://b.example"));
    QCOMPARE(openBoxes().size(), 2);
    dialog.withdraw(QStringLiteral("https://a.example"));
    dialog.withdraw(QStringLiteral("https://b.example"));
}

void TestOriginDialog::withdrawnQuestionGetsNoAnswer()
{
    OriginDialog dialog;
    QSignalSpy answers(&dialog, &OriginQuestion::answered);
    dialog.ask(QStringLiteral("https://a.example"));
    dialog.withdraw(QStringLiteral("https://a.example"));
    QTRY_VERIFY(openBoxes().isEmpty());
    QCOMPARE(answers.count(), 0);
}

QTEST_MAIN(TestOriginDialog)
#include "tst_origindialog.moc"
