/*
 * Maps window-module method names to WindowControlManager member functions through a static table
 * built on first use. dispatchCommand calls the matching member with the request object and emits
 * its text as the reply under the command's uuid. closeSession passes a connection's uuid to the
 * manager, which releases its window.
 */
#include "dispatch/WindowMessageDispatch.h"

#include "windows/WindowControlManager.h"

#include <QHash>
#include <QJsonObject>

namespace
{

using WindowOperation = QString (WindowControlManager::*)(const QJsonObject&);

// A function-local static, so C++ initializes it once even under concurrent first calls; methods()
// and dispatchCommand read the same table.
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
        {QStringLiteral("getCapabilities"), &WindowControlManager::getCapabilities},
        {QStringLiteral("pageInput"), &WindowControlManager::pageInput},
    };
    return operations;
}

} // namespace

WindowMessageDispatch::WindowMessageDispatch(WindowControlManager& windows, QObject* parent)
    : QObject(parent)
    , m_windows(windows)
{
    registerMessageKind();
}

QStringList WindowMessageDispatch::methods()
{
    return windowOperations().keys();
}

bool WindowMessageDispatch::dispatchCommand(const Command& command)
{
    // value() with a nullptr default turns an unknown method into a null pointer; that, like
    // non-JSON text, drops the command unanswered.
    const WindowOperation operation = windowOperations().value(command.method(), nullptr);
    if (!command.isJson() || !operation)
        return false;
    // The operation's text is sent as it is, even when empty, so every known JSON command is
    // answered.
    const QString reply = (m_windows.*operation)(command.object());
    emit messageResponse(command.uuid(), reply, MessageKind::Reply);
    return true;
}

void WindowMessageDispatch::closeSession(const QString& uuid)
{
    m_windows.releaseWindow(uuid);
}
