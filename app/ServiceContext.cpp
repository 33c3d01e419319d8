/*
 * Builds the service's parts in member order, each handed references to the ones made before it,
 * with a simulated desktop when none is given, and tears them down in reverse.
 */
#include "app/ServiceContext.h"

#include "dispatch/MessageDispatch.h"
#include "native/SimulatedDesktop.h"
#include "server/PackageStore.h"
#include "server/WebServer.h"
#include "windows/WindowControlManager.h"

#include <QCoreApplication>

ServiceContext::ServiceContext(std::unique_ptr<NativeDesktop> desktop)
    : m_desktop(desktop ? std::move(desktop) : std::make_unique<SimulatedDesktop>())
    , m_windows(std::make_unique<WindowControlManager>(*m_desktop))
    , m_packages(std::make_unique<PackageStore>())
    , m_dispatch(std::make_unique<MessageDispatch>(*m_windows))
    , m_server(std::make_unique<WebServer>(*m_dispatch, *m_packages))
{
    // The server acts as the dispatcher's path registry and service ports; the destructor clears
    // these pointers before the server goes.
    m_dispatch->setPathRegistry(m_server.get());
    m_dispatch->setServicePorts(m_server.get());
}

ServiceContext::~ServiceContext()
{
    m_dispatch->setPathRegistry(nullptr);
    m_dispatch->setServicePorts(nullptr);
    m_server.reset();
    m_dispatch.reset();
    m_windows.reset();
    // Closed windows hand their video components to deferred deletion; run it while the application exists.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}
