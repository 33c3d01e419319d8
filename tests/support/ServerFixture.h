#pragma once

#include "dispatch/MessageDispatch.h"
#include "native/SimulatedDesktop.h"
#include "server/PackageStore.h"
#include "server/ServerDurations.h"
#include "server/WebServer.h"
#include "windows/WindowControlManager.h"

// A connection server with everything it serves on a desktop of its own, wired as the service
// wires them: the server is the dispatcher's path registry and tells it its ports. Members go in
// reverse order, the server first.
class ServerFixture
{
public:
    explicit ServerFixture(ServerDurations durations = ServerDurations())
        : windows(desktop)
        , dispatch(windows)
        , server(dispatch, packages, durations)
    {
        dispatch.setPathRegistry(&server);
        dispatch.setServicePorts(&server);
    }
    ~ServerFixture()
    {
        dispatch.setPathRegistry(nullptr);
        dispatch.setServicePorts(nullptr);
    }

    ServerFixture(const ServerFixture&) = delete;
    ServerFixture& operator=(const ServerFixture&) = delete;

    SimulatedDesktop desktop;
    WindowControlManager windows;
    PackageStore packages;
    MessageDispatch dispatch;
    WebServer server;
};
