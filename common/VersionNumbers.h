#pragma once
// Version numbers compared as integers built from their dotted text, two
// decimal digits per part: a.b.c is a*10000 + b*100 + c and a.b.c.d is
// a*1000000 + b*10000 + c*100 + d (a fourth part of value 0 counts as three
// parts, so 3.1.4.0, 3.1.4.00 and 3.1.4 are all 30104).

#include <QString>

// Integer of a dotted version; characters other than digits, "." and "/" are
// ignored first ("v3.1.4 beta" is 30104). Text without "." gives 0 and two
// parts give the first part alone.
int VersionToInt(const QString &text);
// Dotted text of a version integer (30104 gives "3.1.4", 3010402 "3.1.4.2").
QString IntToVersion(int n);
// The version of another program, from the first line of its "<program>.version"
// file beside it (the full file name + ".version", else the name with its
// extension replaced by ".version"): four numbers without leading zeros joined
// by "." (missing parts count as 0). Empty text when there is no such file or
// its first line is no dotted version.
QString FileVersionText(const QString &fileName);
