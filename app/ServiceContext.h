#pragma once

#include "native/NativeDesktop.h"

#include <memory>

class MessageDispatch;
class PackageStore;
class WebServer;
class WindowControlManager;

// Everything of the service that lives from start-up to teardown: the native desktop, the
// registry of plug-in windows on it, the image road's package store, the dispatcher and the
// connection server, which is also the dispatcher's path registry. Each part gets the ones it
// needs when it is made; they go in reverse order, so that nothing outlives what it uses.
class ServiceContext
{
public:
    // Without a desktop, plug-in windows live on a simulated one.
    explicit ServiceContext(std::unique_ptr<NativeDesktop> desktop);
    ~ServiceContext();

    ServiceContext(const ServiceContext&) = delete;
    ServiceContext& operator=(const ServiceContext&) = delete;

    WebServer& server() const { return *m_server; }
    MessageDispatch& dispatch() const { return *m_dispatch; }

private:
    std::unique_ptr<NativeDesktop> m_desktop;
    std::unique_ptr<WindowControlManager> m_windows;
    std::unique_ptr<PackageStore> m_packages;
    std::unique_ptr<MessageDispatch> m_dispatch;
    std::unique_ptr<WebServer> m_server;
};
