#include "app/OriginDialog.h"

#include <QGuiApplication>
#include <QMessageBox>
#include <QPushButton>

OriginDialog::~OriginDialog()
{
    for (const QPointer<QMessageBox>& box : qAsConst(m_openBoxes)) {
        if (box)
            box->deleteLater();
    }
}

QString OriginDialog::questionFor(const QString& origin)
{
    return QStringLiteral("Allow pages from %1 to use LocalService?").arg(origin);
}

bool OriginDialog::canAsk() const
{
    const QString platform = QGuiApplication::platformName();
    return platform != QLatin1String("offscreen") && platform != QLatin1String("minimal");
}

void OriginDialog::ask(const QString& origin)
{
    if (m_openBoxes.value(origin))
        return;
    auto* box = new QMessageBox(QMessageBox::Question, QStringLiteral("LocalService"), questionFor(origin));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowFlag(Qt::WindowStaysOnTopHint);
    QPushButton* allow = box->addButton(QStringLiteral("Allow"), QMessageBox::AcceptRole);
    QPushButton* deny = box->addButton(QStringLiteral("Deny"), QMessageBox::RejectRole);
    box->setDefaultButton(deny);
    box->setEscapeButton(deny);
    connect(box, &QMessageBox::buttonClicked, this, [this, origin, allow](QAbstractButton* clicked) {
        m_openBoxes.remove(origin);
        emit answered(origin, clicked == allow);
    });
    m_openBoxes.insert(origin, box);
    box->show();
    box->raise();
    box->activateWindow();
}

void OriginDialog::withdraw(const QString& origin)
{
    const QPointer<QMessageBox> box = m_openBoxes.take(origin);
    if (!box)
        return;
    box->disconnect(this);
    box->close();
}
