#pragma once

#include <QByteArray>

// The page's side of a WebSocket: frames as a browser sends them, masked and in one piece.
class PageFrame
{
public:
    // One final frame of opcode carrying payload, its length in the shortest form.
    static QByteArray masked(quint8 opcode, const QByteArray& payload);
};
