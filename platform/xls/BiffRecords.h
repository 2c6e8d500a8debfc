#pragma once
// Record-level pieces shared by the workbook writer and the opened-workbook
// editor: little-endian bodies, RK numbers, Unicode strings and the shared
// string table.

#include <QByteArray>
#include <QString>

#include <optional>
#include <vector>

namespace biff {

constexpr int MaxRecordData = 8224;

// Record types used by more than one unit.
constexpr quint16 rBOF = 0x0809, rEOF = 0x000A, rSST = 0x00FC, rCONTINUE = 0x003C,
                  rEXTSST = 0x00FF, rINDEX = 0x020B, rDIMENSIONS = 0x0200, rROW = 0x0208,
                  rDBCELL = 0x00D7, rLABELSST = 0x00FD, rNUMBER = 0x0203, rRK = 0x027E,
                  rMULRK = 0x00BD, rBLANK = 0x0201, rMULBLANK = 0x00BE, rDEFCOLWIDTH = 0x0055,
                  rFONT = 0x0031, rFORMAT = 0x041E, rXF = 0x00E0;

// Appends little-endian values to a record body.
struct Body {
    QByteArray b;
    // Most records are short: one allocation rather than one per field.
    Body() { b.reserve(32); }
    Body &u8(quint8 v);
    Body &u16(quint16 v);
    Body &u32(quint32 v);
    Body &f64(double v);
    Body &bytes(const QByteArray &v);
};

// A record: type, length, body (at most MaxRecordData bytes).
void record(QByteArray &out, quint16 type, const QByteArray &body);

inline quint16 get16(const char *p) { return quint16(quint8(p[0]) | (quint8(p[1]) << 8)); }
inline quint32 get32(const char *p) { return quint32(get16(p)) | (quint32(get16(p + 2)) << 16); }
double getF64(const char *p);
void put16(QByteArray &b, qsizetype at, quint16 v);
void put32(QByteArray &b, qsizetype at, quint32 v);
void putF64(QByteArray &b, qsizetype at, double v);

double rkDecode(quint32 rk);
// The RK form of a number, when one decodes to exactly the same value.
std::optional<quint32> rkEncode(double v);

// The index of a built-in number format that reads the same in every
// locale, or -1 when the format needs a FORMAT record of its own.
int builtInFormat(const QString &f);

bool fitsLatin1(const QString &s);
// Characters of a string, one byte each, or UTF-16LE when wide.
QByteArray encodeChars(const QString &s, bool wide, qsizetype from = 0, qsizetype count = -1);
// XLUnicodeString (16-bit count) or ShortXLUnicodeString (8-bit count).
QByteArray unicodeString(const QString &s, bool shortCount);

// One string of the shared string table; rich-text runs (4 bytes each) and
// the phonetic block are kept as the file had them.
struct SstEntry {
    QString text;
    QByteArray runs;
    QByteArray phonetic;
};

// The SST and CONTINUE records (a string's header never split, a wide
// character never halved) and the EXTSST index; offsets count from the
// start of out, which must be the start of the stream.
void appendSst(QByteArray &out, const std::vector<SstEntry> &strings, quint32 totalRefs);

} // namespace biff
