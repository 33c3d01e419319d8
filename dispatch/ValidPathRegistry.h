#pragma once

#include <QString>

// The per-connection valid-path lists, reached by uuid. The connection server implements it and
// is handed to the dispatcher at start-up; the path-guarded video handlers use it without knowing
// the server.
class ValidPathRegistry
{
public:
    virtual ~ValidPathRegistry();

    virtual void addValidPath(const QString& uuid, const QString& path) = 0;
    virtual bool isValidPath(const QString& uuid, const QString& path) = 0;
    // The library's local configuration was changed: its folders are to be read again.
    virtual void localConfigChanged() {}
};
