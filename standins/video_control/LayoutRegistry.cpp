/*
 * Keeps one WidgetLayout per widget in a mutex-guarded hash, along with colours shared by all
 * widgets, and repaints a widget through its CellPainter after each change. ensure registers a
 * widget on first sight, connects its destruction to forget and, only on the widget's own thread,
 * gives it a painter. Each mutation goes through change, which edits the layout under the lock and
 * repaints after releasing it. Readers get copies of layouts and colours, never references into
 * the hash.
 */
#include "standins/video_control/LayoutRegistry.h"

#include "standins/video_control/CellPainter.h"

#include <QMutexLocker>
#include <QThread>
#include <QWidget>

namespace VideoControlStandIn
{

LayoutRegistry& LayoutRegistry::instance()
{
    static LayoutRegistry registry;
    return registry;
}

void LayoutRegistry::ensure(QWidget* widget)
{
    if (!widget)
        return;
    {
        QMutexLocker lock(&m_mutex);
        // A known widget returns here, so the destroyed connection and the painter are made once
        // per widget. A widget first seen off its thread is therefore never given a painter later.
        if (m_layouts.contains(widget))
            return;
        m_layouts.insert(widget, WidgetLayout());
    }
    // Without a context object this lambda runs directly in the emitting thread, and it uses the
    // widget only as a hash key.
    QObject::connect(widget, &QObject::destroyed, [this, widget] { forget(widget); });
    // Painting and mouse input need an object in the widget's own thread.
    if (widget->thread() != QThread::currentThread())
        return;
    auto* painter = new CellPainter(widget);
    QMutexLocker lock(&m_mutex);
    m_painters.insert(widget, painter);
}

bool LayoutRegistry::setLayout(QWidget* widget, const QJsonDocument& rows)
{
    bool changed = false;
    change(widget, [&](WidgetLayout& layout) { changed = layout.setRows(rows); });
    return changed;
}

WidgetLayout LayoutRegistry::layout(QWidget* widget)
{
    QMutexLocker lock(&m_mutex);
    // An unknown widget yields a default layout and is not registered.
    return m_layouts.value(widget, WidgetLayout());
}

int LayoutRegistry::count(QWidget* widget)
{
    ensure(widget);
    QMutexLocker lock(&m_mutex);
    // ensure does nothing for null, so a null widget counts 0.
    return m_layouts.contains(widget) ? m_layouts.value(widget).count() : 0;
}

void LayoutRegistry::setHidden(QWidget* widget, int index, bool hidden)
{
    change(widget, [&](WidgetLayout& layout) { layout.setHidden(index, hidden); });
}

bool LayoutRegistry::isHidden(QWidget* widget, int index)
{
    ensure(widget);
    QMutexLocker lock(&m_mutex);
    return m_layouts.value(widget).isHidden(index);
}

bool LayoutRegistry::isPlaying(QWidget* widget, int index)
{
    ensure(widget);
    QMutexLocker lock(&m_mutex);
    return m_layouts.value(widget).isPlaying(index);
}

int LayoutRegistry::play(QWidget* widget, int requested)
{
    int played = -1;
    change(widget, [&](WidgetLayout& layout) {
        // A negative index means the selected cell. An index the layout lacks plays nothing and
        // leaves the answer at -1.
        const int index = requested < 0 ? layout.selected() : requested;
        if (!layout.contains(index))
            return;
        layout.setPlaying(index, true);
        played = index;
    });
    return played;
}

void LayoutRegistry::stop(QWidget* widget, int requested)
{
    change(widget, [&](WidgetLayout& layout) {
        layout.setPlaying(requested < 0 ? layout.selected() : requested, false);
    });
}

void LayoutRegistry::stopAll(QWidget* widget)
{
    change(widget, [](WidgetLayout& layout) { layout.stopAll(); });
}

void LayoutRegistry::select(QWidget* widget, int index)
{
    change(widget, [&](WidgetLayout& layout) { layout.select(index); });
}

void LayoutRegistry::setColors(const CellColors& colors)
{
    QList<QWidget*> widgets;
    {
        QMutexLocker lock(&m_mutex);
        m_colors = colors;
        // Widgets are copied out and repainted after the lock is released, because repaint takes
        // the same mutex.
        widgets = m_layouts.keys();
    }
    for (QWidget* widget : widgets)
        repaint(widget);
}

CellColors LayoutRegistry::colors()
{
    QMutexLocker lock(&m_mutex);
    return m_colors;
}

template <typename Change>
void LayoutRegistry::change(QWidget* widget, Change change)
{
    // Null widgets are ignored. If the widget was forgotten between ensure and the lock, nothing
    // changes and no repaint follows.
    if (!widget)
        return;
    ensure(widget);
    {
        QMutexLocker lock(&m_mutex);
        auto found = m_layouts.find(widget);
        if (found == m_layouts.end())
            return;
        change(*found);
    }
    repaint(widget);
}

void LayoutRegistry::forget(QWidget* widget)
{
    QMutexLocker lock(&m_mutex);
    m_layouts.remove(widget);
    // The painter is the widget's child and dies with it; only its entry is removed here.
    m_painters.remove(widget);
}

void LayoutRegistry::repaint(QWidget* widget)
{
    QPointer<CellPainter> painter;
    {
        QMutexLocker lock(&m_mutex);
        // The QPointer turns null once the painter is destroyed, so a painter deleted with its
        // widget is never invoked.
        painter = m_painters.value(widget);
    }
    if (painter)
        QMetaObject::invokeMethod(painter, &CellPainter::refresh);
}

} // namespace VideoControlStandIn
