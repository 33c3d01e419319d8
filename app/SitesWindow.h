#pragma once

#include <QList>
#include <QString>
#include <QWidget>

class OriginDecisions;
class OriginPolicy;
class QLabel;
class QPushButton;
class QTreeWidget;

// The sites that asked to use the service, opened from the tray menu ("Sites…"): each origin the
// user allowed or denied (origins.json) and each one being asked now. Allow, Deny and Forget act on
// the selected site at once; a denied site's open pages are closed, a site being asked is answered.
class SitesWindow : public QWidget
{
    Q_OBJECT
    // Test seam: reaches the list and the buttons.
    friend class SitesWindowInspector;

public:
    enum class State { Allowed, Denied, Asking };
    struct Site {
        QString origin;
        State state = State::Asking;
        bool operator==(const Site& other) const { return origin == other.origin && state == other.state; }
    };

    // Both must outlive the window.
    SitesWindow(OriginPolicy& policy, OriginDecisions& decisions, QWidget* parent = nullptr);

    // The word the list shows for a state.
    static QString textOf(State state);
    // The sites in the order the list shows them: by origin.
    QList<Site> sites() const;

public slots:
    // Shows the window, or brings it to the front.
    void showAndRaise();
    void allow(const QString& origin);
    void deny(const QString& origin);
    void forget(const QString& origin);

private:
    void refresh();
    void updateButtons();
    QString selectedOrigin() const;

    OriginPolicy& m_policy;
    OriginDecisions& m_decisions;
    QTreeWidget* m_list = nullptr;
    QLabel* m_emptyNote = nullptr;
    QPushButton* m_allow = nullptr;
    QPushButton* m_deny = nullptr;
    QPushButton* m_forget = nullptr;
};
