#include "video/WebClientComponents.h"

#include "video/MainWindow.h"

WebClientComponents::WebClientComponents(QWidget* parent, QString name)
    : m_pMainWindow(new NEVER_USE_ME::MainWindow(parent))
{
    m_pMainWindow->setObjectName(name);
}

WebClientComponents::~WebClientComponents() = default;
