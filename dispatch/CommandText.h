#pragma once

#include <QJsonObject>
#include <QString>

// Command and event texts travel as text and are parsed anew wherever a member is needed.
class CommandText
{
public:
    // False when text is not JSON; otherwise its top-level object (empty for an array or a scalar).
    static bool parseObject(const QString& text, QJsonObject* object);
};
