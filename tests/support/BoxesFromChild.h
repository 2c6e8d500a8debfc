#pragma once
// The boxes a forked child recorded, sent back through its answer: caption,
// text and flags of each, in order.
#include "common/Prompter.h"

#include <QDataStream>
#include <QList>

inline void PutBoxes(QDataStream &put, const QList<PromptRequest> &boxes)
{
    put << qint32(boxes.size());
    for (const PromptRequest &b : boxes)
        put << b.caption << b.text << quint32(b.flags);
}

// Those read before the stream failed.
inline QList<PromptRequest> GetBoxes(QDataStream &get)
{
    QList<PromptRequest> boxes;
    qint32 n = 0;
    get >> n;
    for (qint32 i = 0; i < n && get.status() == QDataStream::Ok; ++i) {
        PromptRequest b;
        quint32 flags = 0;
        get >> b.caption >> b.text >> flags;
        b.flags = flags;
        boxes << b;
    }
    return boxes;
}
