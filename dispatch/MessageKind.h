#pragma once

#include <QMetaType>

// What leaves the dispatch layer: the reply to a command, or an event of the library.
enum class MessageKind { Reply, Event };

Q_DECLARE_METATYPE(MessageKind)

// Queued connections and signal spies need the type by name.
inline void registerMessageKind()
{
    qRegisterMetaType<MessageKind>("MessageKind");
}
