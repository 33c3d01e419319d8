#pragma once

#include <QString>

// The per-connection valid-path lists, reached by uuid. The connection server implements it
// and publishes itself at start-up; the path-guarded video handlers use it without knowing
// the server.
class ValidPathRegistry
{
public:
    virtual ~ValidPathRegistry() = default;

    virtual void addValidPath(const QString& uuid, const QString& path) = 0;
    virtual bool isValidPath(const QString& uuid, const QString& path) = 0;
    // The library's local configuration was changed: its folders are to be read again.
    virtual void localConfigChanged() {}

    // Set once before the event loop starts; null until then.
    static void publish(ValidPathRegistry* registry);
    static ValidPathRegistry* published();
};
