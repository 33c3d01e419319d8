#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QString>

class QJsonDocument;
class QWidget;

namespace VideoControlStandIn
{

// One call into the library: traced on construction, its scripted events scheduled on
// destruction, and its result taken from the script when the script names one.
class LibraryCall
{
public:
    LibraryCall(const char* function, QWidget* widget = nullptr, const QJsonDocument* params = nullptr,
                const QJsonArray& args = QJsonArray());
    ~LibraryCall();
    LibraryCall(const LibraryCall&) = delete;
    LibraryCall& operator=(const LibraryCall&) = delete;

    // A scripted result replaces the default behaviour entirely.
    template <typename Default>
    QJsonDocument* result(Default defaultBehaviour)
    {
        if (hasScriptedResult())
            return scriptedResult();
        return defaultBehaviour();
    }

    QJsonDocument* nullResult();

private:
    bool hasScriptedResult() const;
    QJsonDocument* scriptedResult() const;

    QWidget* m_widget;
    QJsonObject m_entry;
};

} // namespace VideoControlStandIn
