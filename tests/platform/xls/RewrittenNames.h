#pragma once
// The LibreOffice order list (relative_order_list_lo.xls: the names Below,
// Fixed, Rate and Rel, in that order) with its defined names rewritten, as
// a hostile or damaged workbook would have them. Shared by the tests and
// the workbook benchmark.
#include "platform/xls/BiffRecords.h"
#include "platform/xls/CompoundFile.h"

#include <QByteArray>

#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace rewrittennames {

// Each NAME record's formula replaced by what tokens gives for its 1-based
// place (kept when nothing). Positions the file keeps of later records
// (sheet offsets, the string table's index) follow the longer records.
inline QByteArray withNames(const QByteArray &file, const std::function<std::optional<QByteArray>(int name)> &tokens)
{
    auto cf = CompoundFile::fromBytes(file, nullptr);
    if (!cf)
        return {};
    const QByteArray s = *cf->streamData("Workbook");
    QByteArray out;
    std::vector<std::pair<qsizetype, qsizetype>> grown;  // (old start, bytes added)
    int name = 0;
    for (qsizetype at = 0; at + 4 <= s.size();) {
        const quint16 type = biff::get16(s.constData() + at), len = biff::get16(s.constData() + at + 2);
        QByteArray body = s.mid(at + 4, len);
        if (type == 0x0018) {
            if (const auto t = tokens(++name)) {
                const qsizetype formulaAt = 15 + quint8(body[3]) * ((quint8(body[14]) & 1) ? 2 : 1);
                body = body.left(formulaAt) + *t;
                biff::put16(body, 4, quint16(t->size()));
                grown.push_back({at, body.size() - len});
            }
        }
        biff::record(out, type, body);
        at += 4 + len;
    }
    const auto moved = [&](quint32 old) {
        qsizetype p = old;
        for (const auto &[start, added] : grown)
            if (start < qsizetype(old))
                p += added;
        return quint32(p);
    };
    for (qsizetype at = 0; at + 4 <= out.size();) {
        const quint16 type = biff::get16(out.constData() + at), len = biff::get16(out.constData() + at + 2);
        const qsizetype b = at + 4;
        if (type == 0x0085)  // BOUNDSHEET: the sheet's BOF
            biff::put32(out, b, moved(biff::get32(out.constData() + b)));
        if (type == 0x00FF)  // EXTSST: each bucket's position
            for (qsizetype k = b + 2; k + 8 <= b + len; k += 8)
                biff::put32(out, k, moved(biff::get32(out.constData() + k)));
        if (type == 0x020B)  // INDEX: DEFCOLWIDTH and each DBCELL
            for (qsizetype k = b + 12; k + 4 <= b + len; k += 4)
                biff::put32(out, k, moved(biff::get32(out.constData() + k)));
        at += 4 + len;
    }
    if (!cf->replaceStream("Workbook", out, nullptr))
        return {};
    return cf->toBytes(nullptr).value_or(QByteArray());
}

// The name before this one `uses` times, joined by the operator op.
inline QByteArray usesOfNameBefore(int name, int uses, char op)
{
    QByteArray tokens;
    for (int k = 0; k < uses; ++k) {
        tokens += biff::Body().u8(0x43).u32(quint32(name - 1)).b;  // tName, value class
        if (k > 0)
            tokens += op;
    }
    return tokens;
}

// The first name as it is, each other adding up the one before it `uses`
// times.
inline QByteArray withNestedNames(const QByteArray &file, int uses)
{
    return withNames(file, [uses](int name) -> std::optional<QByteArray> {
        if (name == 1)
            return std::nullopt;
        return usesOfNameBefore(name, uses, char(0x03));  // +
    });
}

// The first name a text of 255 characters, each other joining the one
// before it `uses` times: texts of 255 x uses^(n-1) characters.
constexpr int FirstNameLength = 255;
inline QByteArray withJoinedNames(const QByteArray &file, int uses)
{
    return withNames(file, [uses](int name) -> std::optional<QByteArray> {
        if (name == 1)  // tStr, 8-bit characters
            return biff::Body().u8(0x17).u8(FirstNameLength).u8(0).b + QByteArray(FirstNameLength, 'x');
        return usesOfNameBefore(name, uses, char(0x08));  // &
    });
}

} // namespace rewrittennames
