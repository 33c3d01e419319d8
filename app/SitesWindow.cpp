/*
 * Lists every origin that has asked to use the service, merging two sources: the origins
 * OriginPolicy is asking about now and the stored verdicts from OriginDecisions. A change signal
 * from either object rebuilds the list through refresh(), which reads sites(), selects the same
 * origin again and recomputes the buttons. Allow, Deny and Forget pass the selected origin to
 * OriginPolicy and never edit the list themselves; the list changes only when a connected signal
 * fires. Each row keeps its State as an int under Qt::UserRole in the state column, and
 * updateButtons() reads it back from there.
 */
#include "app/SitesWindow.h"

#include "server/OriginDecisions.h"
#include "server/OriginPolicy.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace
{

// kColumnCount serves as the column count, so it must stay last.
enum Column { kOriginColumn, kStateColumn, kColumnCount };

constexpr QSize kInitialSize{480, 320};

} // namespace

SitesWindow::SitesWindow(OriginPolicy& policy, OriginDecisions& decisions, QWidget* parent)
    : QWidget(parent)
    , m_policy(policy)
    , m_decisions(decisions)
{
    setWindowTitle(tr("LocalService: Sites"));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(tr("Sites that asked to use LocalService on this computer:"), this));
    m_list = new QTreeWidget(this);
    m_list->setColumnCount(kColumnCount);
    m_list->setHeaderLabels({tr("Site"), tr("State")});
    m_list->setRootIsDecorated(false);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->header()->setSectionResizeMode(kOriginColumn, QHeaderView::Stretch);
    layout->addWidget(m_list);
    m_emptyNote = new QLabel(tr("No site has asked yet."), this);
    layout->addWidget(m_emptyNote);

    auto* buttons = new QHBoxLayout;
    m_allow = new QPushButton(tr("Allow"), this);
    m_deny = new QPushButton(tr("Deny"), this);
    m_forget = new QPushButton(tr("Forget"), this);
    m_forget->setToolTip(tr("The site is asked again the next time it wants to use LocalService."));
    buttons->addWidget(m_allow);
    buttons->addWidget(m_deny);
    buttons->addWidget(m_forget);
    buttons->addStretch();
    layout->addLayout(buttons);

    // The selected origin is empty when no row is selected, and the slots then do nothing.
    connect(m_allow, &QPushButton::clicked, this, [this] { allow(selectedOrigin()); });
    connect(m_deny, &QPushButton::clicked, this, [this] { deny(selectedOrigin()); });
    connect(m_forget, &QPushButton::clicked, this, [this] { forget(selectedOrigin()); });
    connect(m_list, &QTreeWidget::itemSelectionChanged, this, &SitesWindow::updateButtons);
    // Both sources can change the list, so either signal rebuilds it; the refresh() at the end of
    // the constructor fills it the first time.
    connect(&m_decisions, &OriginDecisions::changed, this, &SitesWindow::refresh);
    connect(&m_policy, &OriginPolicy::accessChanged, this, &SitesWindow::refresh);
    resize(kInitialSize);
    refresh();
}

// Asking leaves the switch and reaches the final return, which also covers any value outside the
// enum.
QString SitesWindow::textOf(State state)
{
    switch (state) {
    case State::Allowed:
        return tr("allowed");
    case State::Denied:
        return tr("denied");
    case State::Asking:
        break;
    }
    return tr("asking");
}

QList<SitesWindow::Site> SitesWindow::sites() const
{
    QList<Site> sites;
    const QStringList asking = m_policy.askingOrigins();
    for (const QString& origin : asking)
        sites.append({origin, State::Asking});
    const QHash<QString, bool> verdicts = m_decisions.verdicts();
    for (auto it = verdicts.constBegin(); it != verdicts.constEnd(); ++it) {
        if (!asking.contains(it.key()))
            sites.append({it.key(), it.value() ? State::Allowed : State::Denied});
    }
    std::sort(sites.begin(), sites.end(), [](const Site& a, const Site& b) { return a.origin < b.origin; });
    return sites;
}

void SitesWindow::showAndRaise()
{
    show();
    raise();
    activateWindow();
}

void SitesWindow::allow(const QString& origin)
{
    if (!origin.isEmpty())
        m_policy.setDecision(origin, true);
}

void SitesWindow::deny(const QString& origin)
{
    if (!origin.isEmpty())
        m_policy.setDecision(origin, false);
}

void SitesWindow::forget(const QString& origin)
{
    if (!origin.isEmpty())
        m_policy.forget(origin);
}

void SitesWindow::refresh()
{
    // The selection is read before clear() deletes the items. Matching by origin text keeps the
    // user's choice across rebuilds, and nothing is selected once that origin is gone.
    const QString selected = selectedOrigin();
    m_list->clear();
    for (const Site& site : sites()) {
        auto* item = new QTreeWidgetItem(m_list, {site.origin, textOf(site.state)});
        // The State is stored with the item so that updateButtons() does not have to parse the
        // translated word.
        item->setData(kStateColumn, Qt::UserRole, int(site.state));
        if (site.origin == selected)
            item->setSelected(true);
    }
    m_emptyNote->setVisible(m_list->topLevelItemCount() == 0);
    // The buttons are recomputed once the rebuild is done, whatever selection signals clear() and
    // setSelected() sent along the way.
    updateButtons();
}

void SitesWindow::updateButtons()
{
    const QList<QTreeWidgetItem*> selection = m_list->selectedItems();
    const bool any = !selection.isEmpty();
    // With no selection the Asking default does not matter, because any is false and all three
    // buttons are disabled.
    const auto state =
        any ? State(selection.first()->data(kStateColumn, Qt::UserRole).toInt()) : State::Asking;
    // A button is disabled when it would change nothing. For example, an Allowed row enables only
    // Deny and Forget.
    m_allow->setEnabled(any && state != State::Allowed);
    m_deny->setEnabled(any && state != State::Denied);
    // A site being asked has nothing to forget yet.
    m_forget->setEnabled(any && state != State::Asking);
}

QString SitesWindow::selectedOrigin() const
{
    const QList<QTreeWidgetItem*> selection = m_list->selectedItems();
    // Single selection mode leaves at most one selected item, so the first one is the selection.
    return selection.isEmpty() ? QString() : selection.first()->text(kOriginColumn);
}
