#pragma once
// Helpers that know the schedule's vocabulary: captions of the fabrication
// fields and the week key of a date.

#include <QString>
#include <QVariant>

// The open warehouse records Line and Nipple, respectively Welded and
// NonWelded mains, as one combined area (set when its crew data is opened).
extern bool LinesNipplesCombined;
extern bool WeldMainsCombined;

// The caption of a fabrication field (exact, case-sensitive name); empty for
// any other name, and for every name in the warehouse "None".
QString FabFieldCaption(const QString &fieldName);

// The week key of a date: its day (without time) moved forward 0 to 6 days to
// the weekday WeekKeyDay (1 = Sunday). A null value gives null; so does a
// value that is no date. Takes TDateTime, numbers (day serials), QDate,
// QDateTime and storage text; gives a TDateTime.
QVariant NextShipWeekday(const QVariant &date);
void NextShipWeekday(const QVariant &date, QVariant &out);
double NextShipWeekdaySerial(double serial);
// The same for an explicit week-key day (1 = Sunday).
double NextShipWeekdaySerial(double serial, int weekKeyDay);

// True when the text contains "True" (case-sensitive).
bool IsTrueText(const QString &text);
