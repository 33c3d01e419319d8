/*
 * Builds one masked WebSocket frame. The first byte has FIN set, the length takes 7, 16 or 64
 * bits, and the payload is XORed with a fixed four-byte key.
 */
#include "tests/support/PageFrame.h"

QByteArray PageFrame::masked(quint8 opcode, const QByteArray& payload)
{
    QByteArray frame;
    frame.append(char(0x80 | opcode));
    // A 2-byte payload gives a second byte of 0x82; the values 126 and 127 announce a longer
    // big-endian length field.
    if (payload.size() < 126) {
        frame.append(char(0x80 | payload.size()));
    } else if (payload.size() < 65536) {
        frame.append(char(0x80 | 126));
        frame.append(char(payload.size() >> 8));
        frame.append(char(payload.size() & 0xff));
    } else {
        frame.append(char(0x80 | 127));
        for (int shift = 56; shift >= 0; shift -= 8)
            frame.append(char((quint64(payload.size()) >> shift) & 0xff));
    }
    const char mask[4] = {0x11, 0x22, 0x33, 0x44};
    frame.append(mask, 4);
    for (int i = 0; i < payload.size(); ++i)
        frame.append(char(payload.at(i) ^ mask[i % 4]));
    return frame;
}
