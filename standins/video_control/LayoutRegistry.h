#pragma once

#include "standins/video_control/WidgetLayout.h"

#include <QColor>
#include <QHash>
#include <QMutex>
#include <QPointer>

class QJsonDocument;
class QWidget;

namespace VideoControlStandIn
{

class CellPainter;

struct CellColors {
    QColor background{0x10, 0x10, 0x10};
    QColor subBackground{0x20, 0x20, 0x20};
    QColor border{0x50, 0x50, 0x50};
    QColor selectedBorder{0xff, 0xcc, 0x00};
};

// The sub-window layout of every video widget the library has seen, and the cell colours shared
// by all of them. A widget's layout is dropped when the widget is destroyed.
class LayoutRegistry
{
public:
    static LayoutRegistry& instance();

    void ensure(QWidget* widget);
    bool setLayout(QWidget* widget, const QJsonDocument& rows);
    WidgetLayout layout(QWidget* widget);

    int count(QWidget* widget);
    void setHidden(QWidget* widget, int index, bool hidden);
    bool isHidden(QWidget* widget, int index);
    bool isPlaying(QWidget* widget, int index);

    // requested < 0 means the selected cell; answers the cell played, or -1.
    int play(QWidget* widget, int requested);
    void stop(QWidget* widget, int requested);
    void stopAll(QWidget* widget);
    void select(QWidget* widget, int index);

    void setColors(const CellColors& colors);
    CellColors colors();

private:
    LayoutRegistry() = default;
    template <typename Change>
    void change(QWidget* widget, Change change);
    void forget(QWidget* widget);
    void repaint(QWidget* widget);

    QMutex m_mutex;
    QHash<QWidget*, WidgetLayout> m_layouts;
    QHash<QWidget*, QPointer<CellPainter>> m_painters;
    CellColors m_colors;
};

} // namespace VideoControlStandIn
