#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QMetaType>
#include <QString>

// One command as it entered the service: its UTF-8 text, parsed once, with the envelope members
// the dispatchers route and answer by.
class Command
{
public:
    Command() = default;
    static Command fromText(const QByteArray& text);

    const QByteArray& text() const { return m_text; }
    // The text parsed as JSON (an array or a scalar counts, with an empty object).
    bool isJson() const { return m_isJson; }
    const QJsonObject& object() const { return m_object; }
    const QString& cmd() const { return m_cmd; }
    // The parts of cmd before and after its first dot.
    const QString& module() const { return m_module; }
    const QString& method() const { return m_method; }
    const QString& uuid() const { return m_uuid; }
    const QString& sequence() const { return m_sequence; }
    // The Origin header of the page that sent it, set by the server where it enters (empty: none).
    const QByteArray& origin() const { return m_origin; }
    void setOrigin(const QByteArray& origin) { m_origin = origin; }

private:
    QByteArray m_text;
    bool m_isJson = false;
    QJsonObject m_object;
    QString m_cmd;
    QString m_module;
    QString m_method;
    QString m_uuid;
    QString m_sequence;
    QByteArray m_origin;
};

Q_DECLARE_METATYPE(Command)
