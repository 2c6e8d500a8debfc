#pragma once
// The arithmetic of the multi-day dialog's day commands, over plain records:
// the even division of a job over new days, the daily-capacity move from the
// Marked part to a new day, and the entry rule of the two number boxes.
//
// "whole" is the whole-job record as it was when the command began, "day" a
// new day part (a copy of the whole-job record) and "marked" the Marked
// part's values as the command carries them from day to day.

#include <QString>
#include <QStringList>

class RecordAccess;

struct DayCommandModes {
    bool LinesNipplesCombined = false;
    bool WeldMainsCombined = false;
};

// The quantities the dialog keeps for the Marked part: the operations, hours,
// pieces, to-do and done counts of the eight areas, and Weight.
const QStringList &MarkedPartFields();

// The fields the even division gives a new day, in its order, for the
// combine modes (the outlet sizes included).
QStringList EvenDivisionFields(const DayCommandModes &modes);

// The Marked part's fields written back after a day, for the combine modes.
QStringList MarkedWriteBackFields(const DayCommandModes &modes);

// The 47 quantities "Keep values" adds into the Marked part (the six crew
// sizes among them, which the adding passes over).
QStringList BuildDistributionFieldList();

// Hours fields ("Fab" but not "FabCnt") are single-precision reals; every
// other quantity is an integer.
bool IsHoursField(const QString &field);

// The day gets whole / parts for each divided field (integers rounded half
// to even, hours in single precision); then every Marked field is reduced by
// what the day now holds in it.
void DivideDayEvenly(const RecordAccess &whole, int parts, RecordAccess &day, RecordAccess &marked,
                     const DayCommandModes &modes);

// Moves up to one day's capacity (crew x maxHrs) of each taken area's hours
// from the Marked part to the day, when the Marked hours exceed the area's
// threshold (crew x maxHrs for Line, maxHrs for the others); the operations
// follow by the whole-job record's ratio (none when its hours are 0). Areas
// left alone keep what the day was copied with. Answers whether any area
// moved.
bool MoveDayCapacity(const RecordAccess &whole, float maxHrs, RecordAccess &day, RecordAccess &marked,
                     const DayCommandModes &modes);

// The text a "Days To Add" or "Max Hrs/Day/Man" box keeps when left: "1"
// for a value below 1 or above 50, else the text as typed.
QString DayEntryInRange(const QString &text);
