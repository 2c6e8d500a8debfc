#pragma once
// What the Jet reader helper (tools/tarnwick-jet-reader) writes to its
// standard output, read by the Jet job-file reader. libmdb runs only in that
// helper: a damaged file may hang it or make it print without end, and the
// program then stops it and reports the file as unreadable.
//
//   tarnwick-jet-reader catalog <file>          the user tables and their columns
//   tarnwick-jet-reader table <file> <table>    one table's columns and rows
//
// The output is one QDataStream (Qt 6.4 format): the magic number, a status
// (Ok or Failed + a text), then for "catalog" the table count and per table
// its name and columns; for "table" the columns, then per row RowMark and its
// values, ended by EndMark, or FailMark + a text when the table fails part
// way. A column is its name and its FieldType as an
// integer; a value is a tag and its payload.

#include <QDataStream>
#include <QtGlobal>

namespace JetReaderProtocol {

constexpr quint32 Magic = 0x544A5231;   // "TJR1"
constexpr QDataStream::Version StreamVersion = QDataStream::Qt_6_4;

enum Status : quint8 { Ok = 0, Failed = 1 };
enum Mark : quint8 { EndMark = 0, RowMark = 1, FailMark = 2 };
// Payload: none, bool, qint32, double, double (a day serial), QString, QByteArray.
enum Tag : quint8 { Null = 0, Bool = 1, Int = 2, Double = 3, DateSerial = 4, Text = 5, Bytes = 6 };

} // namespace JetReaderProtocol
