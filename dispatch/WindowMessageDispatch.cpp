#include "dispatch/WindowMessageDispatch.h"

#include "dispatch/CommandText.h"
#include "windows/WindowControlManager.h"

#include <QHash>
#include <QJsonObject>

namespace
{

using WindowOperation = QString (WindowControlManager::*)(QString);

const QHash<QString, WindowOperation>& windowOperations()
{
    static const QHash<QString, WindowOperation> operations{
        {QStringLiteral("createWnd"), &WindowControlManager::createWnd},
        {QStringLiteral("showWnd"), &WindowControlManager::showWnd},
        {QStringLiteral("hideWnd"), &WindowControlManager::hideWnd},
        {QStringLiteral("destroyWnd"), &WindowControlManager::destroyWnd},
        {QStringLiteral("setWndGeometry"), &WindowControlManager::setWndGeometry},
        {QStringLiteral("setWndZOrder"), &WindowControlManager::setWndZOrder},
        {QStringLiteral("setWndCover"), &WindowControlManager::setWndCover},
        {QStringLiteral("updateParentWnd"), &WindowControlManager::updateParentWnd},
        {QStringLiteral("getLocalServiceVersion"), &WindowControlManager::getLocalServiceVersion},
        {QStringLiteral("cuttingPartWindow"), &WindowControlManager::cuttingPartWindow},
        {QStringLiteral("repairPartWindow"), &WindowControlManager::repairPartWindow},
        {QStringLiteral("setWindowSelected"), &WindowControlManager::setWindowSelected},
    };
    return operations;
}

} // namespace

WindowMessageDispatch::WindowMessageDispatch()
{
    connect(WindowControlManager::instance(), &WindowControlManager::sigWindowSelected, this,
            &WindowMessageDispatch::onMessageProcess);
}

QStringList WindowMessageDispatch::methods()
{
    return windowOperations().keys();
}

void WindowMessageDispatch::dispatchMessage(QString message)
{
    QJsonObject request;
    if (!CommandText::parseObject(message, &request))
        return;
    const QString method = request.value(QStringLiteral("cmd")).toString().split(QLatin1Char('.')).value(1);
    const WindowOperation operation = windowOperations().value(method, nullptr);
    if (!operation)
        return;
    const QString reply = (WindowControlManager::instance()->*operation)(message);
    emit messageResponse(request.value(QStringLiteral("uuid")).toString(), reply);
}

void WindowMessageDispatch::closeSession(QString uuid)
{
    WindowControlManager::instance()->releaseWindow(uuid);
}

void WindowMessageDispatch::onMessageProcess(QString strResponse)
{
    QJsonObject event;
    if (!CommandText::parseObject(strResponse, &event))
        return;
    emit messageResponse(event.value(QStringLiteral("uuid")).toString(), strResponse);
}
