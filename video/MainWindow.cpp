#include "video/MainWindow.h"

namespace NEVER_USE_ME
{

MainWindow::MainWindow(QWidget* parent)
    : QWidget(parent)
{
}

MainWindow::~MainWindow() = default;

void MainWindow::keyPressEvent(QKeyEvent* event)
{
    QWidget::keyPressEvent(event);
}

} // namespace NEVER_USE_ME
