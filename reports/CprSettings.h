#pragma once
// Custom period report (CPR) settings: the selectable fields and field
// groups, their lines in a CPR file, and reading and writing such a file.
// The chooser window and the custom column build share these tables.

#include <QString>
#include <QStringList>
#include <QVector>

#include <functional>

class QIODevice;

// The captions that follow the user's title settings.
struct CprTitles {
    bool PickTicketTitle = true;
    bool ShipViaTitle = true;
    bool ShowFabNotLoad = true;
};

// The ten groups: 0 the project (no Include box, always active), 1-8 the
// areas, 9 Other.
constexpr int kCprGroups = 10;
constexpr int kCprOtherGroup = 9;

struct CprGroup {
    QString word;            // "Project", "Line", ..., "Other": the "G <word>:" line
    QString boxName;         // "grbBranchline"
    QString boxCaption;      // "Combined Line && Nipple" ("&&" shows as "&")
    QString includeName;     // "chkIncludeLine"; empty for the project group
    QString includeCaption;  // "Include Branchline"
};
const QVector<CprGroup> &CprGroups();

// One selectable field: its CPR line, its column and its check box.
struct CprField {
    int group = 0;
    QString field;           // "FabCntLine", "Project Name"
    QString pattern;         // "F FabCntLine:"
    QString caption;         // column caption
    int width = 0;           // grid pixels
    int type = 0;            // type code
    QString boxName;         // "chkLineOperations"
    QString boxCaption;      // "Operations"
};
// The 81 fields in file order, captions by the titles.
QVector<CprField> CprFields(const CprTitles &titles = CprTitles());

// The 90 settings of a file in file order: the project fields, then per area
// group its group line and fields, then the Other group line and fields.
struct CprSetting {
    bool isGroup = false;
    int group = 0;
    int field = -1;          // index into CprFields(); -1 for a group line
    QString pattern;         // "F JobNumber:" or "G Line:"
};
const QVector<CprSetting> &CprSettings();
constexpr int kCprSettingCount = 90;

// The 102 lines of a file for the values (one per setting, file order).
QStringList CprFileLines(const QVector<bool> &values);

// The marker of a CPR file's first line.
inline const QString CprMarker = QStringLiteral("Custom Period Report settings");

enum class CprReadStatus {
    Ok,
    NotFound,     // no such file
    Empty,        // the first line is blank
    Invalid,      // the first line lacks the marker
    ReadError,    // reading failed part-way; the lines before it counted
};

// Reads the first line and checks it (Ok, Empty or Invalid); on Ok the device
// stands at the second line.
CprReadStatus ReadCprHeader(QIODevice &device);
// Calls `line` with every further line, trimmed, blank lines skipped, until
// the end (Ok) or a read error (ReadError).
CprReadStatus ReadCprLines(QIODevice &device, const std::function<void(const QString &)> &line);

// The settings of a file: each line sets the value of the first setting whose
// pattern it contains (true when it contains "True"); settings without a line
// keep their value. Values has one entry per setting.
CprReadStatus ReadCprValues(QIODevice &device, QVector<bool> &values);

// Writes the lines (CR LF each) through a temporary file beside the target,
// renamed over it, then clears the write permissions. On failure the old
// file, if any, stays as it was. A read-only old file is replaced.
bool WriteCprFileSafely(const QString &path, const QStringList &lines);
// Tests only: called before each line is written; false fails the write there.
extern std::function<bool(int line)> CprWriteLineHook;

// The name a CPR file is kept under: the text up to and including its first
// "." followed by "CPR", or ".CPR" appended when it has no ".".
QString CprFileName(const QString &name);
// The existing file of that name in the folder (the name's letter case
// ignored when the exact spelling is missing): a file, or a link the rule for
// links follows to one (common/FoundFiles.h); empty when there is none.
QString FindCprFile(const QString &folder, const QString &name);
// That file read whole, where it was found, without waiting on anything that
// is not a regular file; false when there is none or it cannot be read.
bool ReadCprFileBytes(const QString &folder, const QString &name, QByteArray *bytes);
