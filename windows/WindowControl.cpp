#include "windows/WindowControl.h"

WindowControl::WindowControl(QWidget* parent)
    : QWidget(parent)
{
}

WindowControl::~WindowControl() = default;

bool WindowControl::eventFilter(QObject* watched, QEvent* event)
{
    return QWidget::eventFilter(watched, event);
}

bool WindowControl::nativeEvent(const QByteArray& eventType, void* message, long* result)
{
    return QWidget::nativeEvent(eventType, message, result);
}

void WindowControl::onQuitedFullScreen() {}
