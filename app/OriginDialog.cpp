/*
 * Keeps one question dialog on screen and a queue of origins behind it. ask queues an origin
 * unless it is shown or already waiting, and showNext takes the oldest when none is shown.
 * Answering or withdrawing the shown origin clears it and moves on to the next.
 */
#include "app/OriginDialog.h"

#include <QGuiApplication>
#include <QMessageBox>
#include <QPushButton>

OriginDialog::~OriginDialog()
{
    if (m_box)
        m_box->deleteLater();
}

QString OriginDialog::questionFor(const QString& origin)
{
    return QStringLiteral("Allow pages from %1 to use LocalService?").arg(origin);
}

bool OriginDialog::canAsk() const
{
    const QString platform = QGuiApplication::platformName();
    // On these platforms no dialog reaches a screen, so no one could answer.
    return platform != QLatin1String("offscreen") && platform != QLatin1String("minimal");
}

void OriginDialog::ask(const QString& origin)
{
    if (origin == m_shownOrigin || m_waiting.contains(origin))
        return;
    m_waiting.append(origin);
    if (m_shownOrigin.isEmpty())
        showNext();
}

void OriginDialog::withdraw(const QString& origin)
{
    if (m_waiting.removeAll(origin) > 0 || origin != m_shownOrigin)
        return;
    if (m_box) {
        // Disconnected first, so that closing the box does not report an answer for a withdrawn
        // origin.
        m_box->disconnect(this);
        m_box->close();
    }
    m_shownOrigin.clear();
    showNext();
}

void OriginDialog::showNext()
{
    if (m_waiting.isEmpty())
        return;
    m_shownOrigin = m_waiting.takeFirst();
    auto* box =
        new QMessageBox(QMessageBox::Question, QStringLiteral("LocalService"), questionFor(m_shownOrigin));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowFlag(Qt::WindowStaysOnTopHint);
    QPushButton* allow = box->addButton(QStringLiteral("Allow"), QMessageBox::AcceptRole);
    QPushButton* deny = box->addButton(QStringLiteral("Deny"), QMessageBox::RejectRole);
    // Enter and Escape both deny.
    box->setDefaultButton(deny);
    box->setEscapeButton(deny);
    connect(box, &QMessageBox::buttonClicked, this,
            [this, allow](QAbstractButton* clicked) { onButtonClicked(clicked == allow); });
    m_box = box;
    box->show();
    box->raise();
    box->activateWindow();
}

void OriginDialog::onButtonClicked(bool allowed)
{
    const QString origin = m_shownOrigin;
    // Cleared before the signal, so that an ask from a slot of answered shows its dialog at once
    // rather than queueing behind the finished one.
    m_shownOrigin.clear();
    m_box = nullptr;
    emit answered(origin, allowed);
    // The answer may have withdrawn or asked others; show whoever waits now.
    if (m_shownOrigin.isEmpty())
        showNext();
}
