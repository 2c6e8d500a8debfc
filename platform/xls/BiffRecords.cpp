/*
 * Writes and reads BIFF records at byte level. A Body appends little-endian fields, record()
 * frames a body with its type and 16-bit length, and the get/put helpers read fields or overwrite
 * them in place. rkEncode and rkDecode convert numbers to and from the compact RK form. The string
 * helpers emit 8-bit or UTF-16LE characters. appendSst spreads the shared string table over SST
 * and CONTINUE records, then appends an EXTSST index whose offsets point back into those records.
 */
#include "platform/xls/BiffRecords.h"

#include <QtEndian>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace biff {

Body &Body::u8(quint8 v) { b.append(char(v)); return *this; }
Body &Body::u16(quint16 v) { char t[2]; qToLittleEndian(v, t); b.append(t, 2); return *this; }
Body &Body::u32(quint32 v) { char t[4]; qToLittleEndian(v, t); b.append(t, 4); return *this; }
// The double's bit pattern is copied into an integer so it can be byte-ordered; memcpy avoids
// reading the double through an integer pointer.
Body &Body::f64(double v)
{
    quint64 bits;
    std::memcpy(&bits, &v, 8);
    char t[8];
    qToLittleEndian(bits, t);
    b.append(t, 8);
    return *this;
}
Body &Body::bytes(const QByteArray &v) { b.append(v); return *this; }

// The length field is 16 bits and the assert guards only debug builds, so callers keep bodies
// within MaxRecordData, splitting longer data into CONTINUE records as appendSst does.
void record(QByteArray &out, quint16 type, const QByteArray &body)
{
    Q_ASSERT(body.size() <= MaxRecordData);
    char header[4];
    qToLittleEndian(type, header);
    qToLittleEndian(quint16(body.size()), header + 2);
    out.append(header, 4);
    out.append(body);
}

double getF64(const char *p)
{
    // The low 32-bit word comes first, so the second word is the high half of the double.
    const quint64 bits = quint64(get32(p)) | (quint64(get32(p + 4)) << 32);
    double d;
    std::memcpy(&d, &bits, 8);
    return d;
}

// These overwrite bytes already in the array; at plus the field size must lie within its current
// size.
void put16(QByteArray &b, qsizetype at, quint16 v) { qToLittleEndian(v, b.data() + at); }
void put32(QByteArray &b, qsizetype at, quint32 v) { qToLittleEndian(v, b.data() + at); }
void putF64(QByteArray &b, qsizetype at, double v)
{
    quint64 bits;
    std::memcpy(&bits, &v, 8);
    qToLittleEndian(bits, b.data() + at);
}

// Bit 1 marks a signed 30-bit integer in the upper bits, recovered by an arithmetic shift.
// Otherwise the upper 30 bits are the top of a double whose low 34 bits are zero. Bit 0 then
// divides by 100. For example, 0x16 has bit 1 set and decodes to 22 >> 2 = 5.
double rkDecode(quint32 rk)
{
    double d;
    if (rk & 2) {
        d = double(qint32(rk) >> 2);
    } else {
        const quint64 bits = quint64(rk & 0xFFFFFFFCu) << 32;
        std::memcpy(&d, &bits, 8);
    }
    if (rk & 1)
        d /= 100;
    return d;
}

static bool sameBits(double a, double b) { return std::memcmp(&a, &b, 8) == 0; }

std::optional<quint32> rkEncode(double v)
{
    // Tried in this order; called for every number written.
    for (int times100 = 0; times100 < 2; ++times100) {
        const double x = times100 ? v * 100 : v;
        // The integer form holds -2^29 to 2^29-1, which is what fits beside the two flag bits; for
        // 5 it gives (5 << 2) | 2 = 0x16.
        if (std::isfinite(x) && x == std::floor(x) && x >= -536870912.0 && x <= 536870911.0) {
            const quint32 rk = (quint32(qint32(x)) << 2) | 2u | quint32(times100);
            // Each candidate is decoded again and compared bit for bit. A hundredfold value whose
            // division does not restore v exactly is refused this way, and -0.0, whose integer
            // form decodes to +0.0, goes on to the float form.
            if (sameBits(rkDecode(rk), v))
                return rk;
        }
        quint64 bits;
        std::memcpy(&bits, &x, 8);
        // The float form keeps only the upper 32 bits, and the flags take their lowest two, so the
        // low 34 bits must already be zero; 3.5 qualifies and encodes as 0x400C0000.
        if ((bits & 0x3FFFFFFFFull) == 0) {
            const quint32 rk = quint32(bits >> 32) | quint32(times100);
            if (sameBits(rkDecode(rk), v))
                return rk;
        }
    }
    return std::nullopt;
}

bool fitsLatin1(const QString &s)
{
    return std::all_of(s.begin(), s.end(), [](QChar c) { return c.unicode() < 0x100; });
}

QByteArray encodeChars(const QString &s, bool wide, qsizetype from, qsizetype count)
{
    // A negative count means up to the end of the string.
    if (count < 0)
        count = s.size() - from;
    QByteArray out;
    out.reserve(count * (wide ? 2 : 1));
    for (qsizetype i = from; i < from + count; ++i) {
        const quint16 u = s[i].unicode();
        // Narrow output keeps only the low byte of each UTF-16 unit, so callers choose narrow only
        // when fitsLatin1 holds; wide output puts the low byte first.
        out.append(char(u & 0xFF));
        if (wide)
            out.append(char(u >> 8));
    }
    return out;
}

// The count is the length in UTF-16 units, not bytes, and the flag byte after it is 1 when each
// character takes two bytes.
QByteArray unicodeString(const QString &s, bool shortCount)
{
    const bool wide = !fitsLatin1(s);
    Body b;
    if (shortCount)
        b.u8(quint8(s.size()));
    else
        b.u16(quint16(s.size()));
    b.u8(wide ? 1 : 0).bytes(encodeChars(s, wide));
    return b.b;
}

void appendSst(QByteArray &out, const std::vector<SstEntry> &strings, quint32 totalRefs)
{
    // The first record's body opens with the total number of references and then the number of
    // unique strings.
    std::vector<QByteArray> records(1);
    records[0] = Body().u32(totalRefs).u32(quint32(strings.size())).b;
    // Every dsst-th string starts an EXTSST bucket, at least 8 strings per bucket and more beyond
    // 1024 strings; 2000 strings give (2000 + 127) / 128 = 16.
    const int dsst = std::max<int>(8, int((strings.size() + 127) / 128));
    std::vector<std::pair<size_t, int>> buckets;  // record, offset from its header

    for (size_t i = 0; i < strings.size(); ++i) {
        const QString &s = strings[i].text;
        const QByteArray &runs = strings[i].runs;
        const QByteArray &phonetic = strings[i].phonetic;
        const bool wide = !fitsLatin1(s);
        const int charSize = wide ? 2 : 1;
        // Character count and flags take 3 bytes, a run count 2 more and the phonetic size 4 more.
        // A new record begins when these plus the first character would not fit, so a header is
        // never split.
        const int headerSize = 3 + (runs.isEmpty() ? 0 : 2) + (phonetic.isEmpty() ? 0 : 4);
        if (records.back().size() + headerSize + (s.isEmpty() ? 0 : charSize) > MaxRecordData)
            records.emplace_back();
        if (i % dsst == 0)
            buckets.emplace_back(records.size() - 1, int(records.back().size()) + 4);
        Body h;
        h.u16(quint16(s.size()))
            .u8(quint8((wide ? 1 : 0) | (runs.isEmpty() ? 0 : 0x08) | (phonetic.isEmpty() ? 0 : 0x04)));
        if (!runs.isEmpty())
            h.u16(quint16(runs.size() / 4));
        if (!phonetic.isEmpty())
            h.u32(quint32(phonetic.size()));
        records.back().append(h.b);
        qsizetype done = 0;
        while (done < s.size()) {
            // Room is counted in whole characters, so a wide string never leaves a lone byte at a
            // record's end.
            qsizetype room = (MaxRecordData - records.back().size()) / charSize;
            if (room == 0) {
                records.emplace_back();
                records.back().append(char(wide ? 1 : 0));  // the continued part's own flag
                room = (MaxRecordData - 1) / charSize;
            }
            qsizetype n = std::min(room, s.size() - done);
            // Keep a surrogate pair in one record, so each part decodes alone.
            if (wide && done + n < s.size() && s[done + n - 1].isHighSurrogate()) {
                // When the only character that fits is a high surrogate, the record is closed and
                // the loop retries in a fresh CONTINUE whose wide flag is already written.
                if (--n == 0) {
                    records.emplace_back();
                    records.back().append(char(1));
                    continue;
                }
            }
            records.back().append(encodeChars(s, wide, done, n));
            done += n;
        }
        // Runs stay whole (4 bytes each); the phonetic block may be split anywhere.
        for (qsizetype r = 0; r < runs.size(); r += 4) {
            if (records.back().size() + 4 > MaxRecordData)
                records.emplace_back();
            records.back().append(runs.mid(r, 4));
        }
        qsizetype p = 0;
        while (p < phonetic.size()) {
            qsizetype room = MaxRecordData - records.back().size();
            if (room == 0) {
                records.emplace_back();
                room = MaxRecordData;
            }
            const qsizetype n = std::min(room, phonetic.size() - p);
            records.back().append(phonetic.mid(p, n));
            p += n;
        }
    }

    std::vector<qsizetype> recordPos;
    // Positions are taken as each record is appended, so that bucket offsets can be turned into
    // stream positions below.
    for (size_t r = 0; r < records.size(); ++r) {
        recordPos.push_back(out.size());
        record(out, r == 0 ? rSST : rCONTINUE, records[r]);
    }
    Body ext;
    ext.u16(quint16(dsst));
    for (const auto &[r, offset] : buckets)
        ext.u32(quint32(recordPos[r] + offset)).u16(quint16(offset)).u16(0);
    record(out, rEXTSST, ext.b);
}

// Built-in number formats that read the same in every locale; any other
// format string gets a FORMAT record of its own.
int builtInFormat(const QString &f)
{
    static const std::pair<const char *, int> table[] = {
        {"General", 0}, {"0", 1}, {"0.00", 2}, {"#,##0", 3}, {"#,##0.00", 4}, {"0%", 9},
        {"0.00%", 10}, {"0.00E+00", 11}, {"# ?/?", 12}, {"# ?" "?/??", 13}, {"h:mm", 20},
        {"h:mm:ss", 21}, {"mm:ss", 45}, {"[h]:mm:ss", 46}, {"mm:ss.0", 47}, {"##0.0E+0", 48},
        {"@", 49}};
    // Linear search, and a match must be exact, case included.
    for (const auto &[text, index] : table)
        if (f == QLatin1String(text))
            return index;
    return -1;
}

} // namespace biff
