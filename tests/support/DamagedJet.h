#pragma once
// A damaged copy of the shared genuine Jet fixture (DateTestDatabase.mdb):
// one byte of a catalogue row changed, on which libmdb's catalogue read loops
// for ever, printing a warning per turn and growing. Every Jet reader of the
// program must give it up within its time limit with its own message.
#include <QByteArray>

inline QByteArray JetWithLoopingCatalog(const QByteArray &genuine)
{
    QByteArray damaged = genuine;
    if (damaged.size() > 151201)
        damaged[151201] = char(0xC8);
    return damaged;
}
