#pragma once

#include <QtGlobal>

// The ports the service listens on. The connection server implements it and is handed to the
// dispatcher at start-up, so that a page cannot make the service fetch a stream from itself.
class ServicePorts
{
public:
    virtual ~ServicePorts();

    virtual bool isServicePort(quint16 port) const = 0;
};
