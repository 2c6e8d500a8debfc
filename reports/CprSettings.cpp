/*
 * Defines the Custom Period Report settings: ten groups with their control names and captions, the
 * fields of each group, and one flat list mixing group headers and fields. That list's order and
 * patterns drive both the written file, one "pattern True/False" line per entry, and the reading
 * of it, where each line sets the first entry whose pattern it contains. An index into a values
 * vector therefore always means the setting at the same index of CprSettings. Further functions
 * check a file's first line, find and read a settings file by folder and name, build the ".CPR"
 * name, and write the lines through a new file put at the name.
 */
#include "reports/CprSettings.h"

#include "platform/OwnedTemporaries.h"

#include "common/FoundFiles.h"
#include "common/ProgramGlobals.h"
#include "reports/ReportColumns.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

// When set, it is called with each line's 0-based index before that line is written; returning
// false stops the write with a message.
std::function<bool(int line)> CprWriteLineHook;

namespace {

QString L(const char *s) { return QString::fromLatin1(s); }

// For each area of groups 1 to 8, in this order: area is joined into field keys, patterns and
// control names (such as "FabCntLine" and "chkLinePieces"), and caption into column captions.
struct AreaWords {
    const char *area;      // field word
    const char *caption;   // caption word
};
// Groups 1 to 8.
const AreaWords kAreas[] = {{"Line", "Line"},           {"Nipple", "Nipple"},
                            {"LineCombined", "Combined Line"}, {"NonWelded", "NonWelded"},
                            {"Welded", "Welded"},       {"WeldedCombined", "Combined Welded"},
                            {"Outlets", "Outlets"},     {"Hanger", "Hanger"}};

} // namespace

const QVector<CprGroup> &CprGroups()
{
    // The order gives the group numbers CprFields uses: 0 Project, 1 to 8 the areas as in kAreas,
    // then Other. In a Qt control text "&&" shows as a single "&".
    static const QVector<CprGroup> groups = {
        {L("Project"), L("grbProject"), L("Project"), QString(), QString()},
        {L("Line"), L("grbBranchline"), L("Branchline"), L("chkIncludeLine"), L("Include Branchline")},
        {L("Nipple"), L("grbNipple"), L("Nipple"), L("chkIncludeNipple"), L("Include Nipple")},
        {L("LineCombined"), L("grbLineCombined"), L("Combined Line && Nipple"), L("chkIncludeLineCombined"),
         L("Include Combined")},
        {L("NonWelded"), L("grbNonWelded"), L("Non Weld Main"), L("chkIncludeNonWelded"), L("Include Non Weld")},
        {L("Welded"), L("grbWelded"), L("Welded Main"), L("chkIncludeWelded"), L("Include Weld")},
        {L("WeldedCombined"), L("grbWeldedCombined"), L("Combined NonWeld && Weld"), L("chkIncludeWeldedCombined"),
         L("Include Combined")},
        {L("Outlets"), L("grbOutlets"), L("Outlets"), L("chkIncludeOutlets"), L("Include Outlet")},
        {L("Hanger"), L("grbHanger"), L("Hangers"), L("chkIncludeHanger"), L("Include Hanger")},
        {L("Other"), L("grbOther"), L("Other"), L("chkIncludeOther"), L("Include Other")},
    };
    return groups;
}

QVector<CprField> CprFields(const CprTitles &titles)
{
    QVector<CprField> out;
    auto add = [&out](int group, const QString &field, const QString &name, const QString &caption, int width,
                      int type, const QString &box, const QString &boxCaption) {
        // Each pattern is "F name:", the text that identifies the field's line in a settings file.
        // The trailing colon keeps one pattern from being found inside another: "F FabHours:" does
        // not occur in "F FabHoursLine: True".
        out.push_back({group, field, QStringLiteral("F ") + name + QLatin1Char(':'), caption, width, type, box,
                       boxCaption});
    };
    // The titles change only captions, never patterns, so a file reads the same whichever titles
    // are set.
    const QString pick = titles.PickTicketTitle ? L("Pick Ticket Number") : L("Loose");
    add(0, L("JobNumber"), L("JobNumber"), L("Job #"), 48, rtString, L("chkProjectJobNumber"), L("Job #"));
    add(0, L("Orrery"), L("Orrery"), pick, 49, rtString, L("chkProjectPickTicketNumber"), pick);
    add(0, L("Project Name"), L("Project Name"), L("Project Name"), 165, rtString, L("chkProjectProjectName"),
        L("Project Name"));
    add(0, L("CompanyName"), L("CompanyName"), L(" Company Name"), 140, rtString, L("chkProjectCompanyName"),
        L("Company Name"));
    add(0, L("FabHours"), L("FabHours"), L(" Total Fab Related Hours"), 42, rtFloat, L("chkProjectFabHours"),
        L("Total Fab Related Hours"));
    add(0, L("PostedHours"), L("PostedHours"), L("Total Posted Hours"), 38, rtFloat, L("chkProjectPostedHours"),
        L("Total Posted Hours"));
    add(0, L("FabEfficiency"), L("FabEfficiency"), L("Total Fab Eff."), 40, rtString, L("chkProjectFabEfficiency"),
        L("Total Fab Eff."));
    add(0, L("Priority"), L("Priority"), L("Priority"), 36, rtInteger, L("chkProjectPriority"), L("Priority"));

    // Seven fields per area plus a crew column for all but Outlets: 8 × 8 − 1 = 63 area fields.
    for (int g = 0; g < 8; ++g) {
        const QString a = L(kAreas[g].area);
        const QString w = L(kAreas[g].caption);
        const QString box = QStringLiteral("chk") + a;
        add(g + 1, L("FabCnt") + a, L("FabCnt") + a, w + L(" Done"), 38, rtInteger, box + L("Operations"),
            L("Operations"));
        add(g + 1, a + L("Pieces"), a + L("Pieces"), w + L(" Pieces"), 38, rtInteger, box + L("Pieces"), L("Pieces"));
        add(g + 1, a + L("ToDo"), a + L("ToDo"), w + L(" ToDo"), 38, rtInteger, box + L("ToDo"), L("To Do"));
        add(g + 1, a + L("Done"), a + L("Done"), w + L(" Done"), 38, rtInteger, box + L("Done"), L("Done"));
        // Planned hours print as hours and minutes, as in the standard set,
        // so that a column adds up to its total.
        add(g + 1, L("Fab") + a, L("Fab") + a, w + L(" Hours"), 38, rtFloat, box + L("Hours"), L("Hours"));
        add(g + 1, L("FabHours") + a, L("FabHours") + a, L("Actual ") + w + L(" Hours"), 40, rtInteger,
            box + L("ActualHours"), L("Actual Hours"));
        add(g + 1, L("FabEfficiency") + a, L("FabEfficiency") + a, w + L(" Fab Eff."), 40, rtFloat,
            box + L("FabEff"), L("Fab Efficiency"));
        if (a == L("Outlets"))
            continue;
        // The combined areas keep their crew in the first area's column.
        const QString men = a == L("LineCombined") ? L("MenLine") : a == L("WeldedCombined") ? L("MenWelded")
                                                                                              : L("Men") + a;
        add(g + 1, men, L("Men") + a, L("Men ") + w, 20, rtInteger, box + L("Men"), L("Men"));
    }

    const int o = kCprOtherGroup;
    // As with pick above, these titles change captions only.
    const QString fab = titles.ShowFabNotLoad ? L("Fab Date") : L("Load Date");
    const QString shipVia = titles.ShipViaTitle ? L("Ship Via") : L("City");
    add(o, L("Weight"), L("Weight"), L("Weight"), 50, rtInteger, L("chkOtherWeight"), L("Weight"));
    add(o, L("PlannedDlvDate"), L("PlannedDlvDate"), fab, 40, rtDate, L("chkOtherFabDate"), fab);
    add(o, L("ToBeShipped"), L("ToBeShipped"), L("To Be Shipped Date"), 44, rtDate, L("chkOtherToBeShipped"),
        L("To Be Shipped Date"));
    add(o, L("ShippedDate"), L("ShippedDate"), L("Shipped Date"), 46, rtDate, L("chkOtherShippedDate"),
        L("Shipped Date"));
    add(o, L("UploadDate"), L("UploadDate"), L("Upload Date"), 40, rtDate, L("chkOtherUploadDate"), L("Upload Date"));
    add(o, L("DateReqd"), L("DateReqd"), L("Date Required"), 48, rtDate, L("chkOtherDateRequired"),
        L("Date Required"));
    add(o, L("ShipVia"), L("ShipVia"), shipVia, 40, rtString, L("chkOtherShipVia"), shipVia);
    add(o, L("Truck"), L("Truck"), L("Truck"), 36, rtString, L("chkOtherTruck"), L("Truck"));
    add(o, L("TruckColorCode"), L("TruckColorCode"), L("Truck Color Code"), 36, rtString,
        L("chkOtherTruckColorCode"), L("Truck Color Code"));
    add(o, L("MaxPipeScrapPercent"), L("MaxPipeScrapPercent"), L("Max Scrap"), 34, rtInteger, L("chkOtherMaxScrap"),
        L("Max Scrap"));
    return out;
}

const QVector<CprSetting> &CprSettings()
{
    // Built once from CprFields with its default titles, which is enough because titles never
    // change patterns.
    static const QVector<CprSetting> settings = [] {
        QVector<CprSetting> s;
        const QVector<CprField> fields = CprFields();
        int group = -1;
        for (int i = 0; i < fields.size(); ++i) {
            // A header entry ("G word:", field index -1) comes before the first field of each
            // group except group 0, whose "G Project:" line CprFileLines writes itself. A group's
            // fields are contiguous in CprFields, so each group gets one header.
            if (fields[i].group != group) {
                group = fields[i].group;
                if (group != 0)
                    s.push_back({true, group, -1, QStringLiteral("G ") + CprGroups()[group].word + QLatin1Char(':')});
            }
            s.push_back({false, group, i, fields[i].pattern});
        }
        return s;
    }();
    return settings;
}

QStringList CprFileLines(const QVector<bool> &values)
{
    const QVector<CprSetting> &settings = CprSettings();
    // Settings past the end of values are written False.
    auto value = [&values](int i) { return i < values.size() && values[i] ? L("True") : L("False"); };
    QStringList lines;
    // The title line, a blank line and the Project header that CprSettings leaves out. Then
    // settings[0] is the "F JobNumber:" field, so a true values[0] writes "F JobNumber: True".
    lines << AppTitle + QStringLiteral(" Custom Period Report settings:") << QString() << QStringLiteral("G Project:");
    for (int i = 0; i < settings.size(); ++i) {
        const CprSetting &s = settings[i];
        if (s.isGroup) {
            // A header line carries a value of its own, just as a field line does.
            lines << QString();   // closes the group before
            lines << s.pattern + QLatin1Char(' ') + value(i);
        } else {
            lines << s.pattern + QLatin1Char(' ') + value(i);
        }
    }
    return lines;
}

CprReadStatus ReadCprHeader(QIODevice &device)
{
    // Only the first line is checked and consumed: an empty device or a blank first line is Empty,
    // and a line without CprMarker is Invalid.
    if (device.atEnd())
        return CprReadStatus::Empty;
    const QByteArray bytes = device.readLine();
    if (bytes.isEmpty())
        return CprReadStatus::ReadError;
    const QString first = QString::fromUtf8(bytes);
    if (first.trimmed().isEmpty())
        return CprReadStatus::Empty;
    if (!first.contains(CprMarker))
        return CprReadStatus::Invalid;
    return CprReadStatus::Ok;
}

CprReadStatus ReadCprLines(QIODevice &device, const std::function<void(const QString &)> &line)
{
    while (!device.atEnd()) {
        const QByteArray bytes = device.readLine();
        if (bytes.isEmpty())
            return CprReadStatus::ReadError;   // not at the end, yet nothing came
        // Lines reach the callback trimmed, and blank lines are skipped. On a read error, the
        // lines before it have already been handled.
        const QString text = QString::fromUtf8(bytes).trimmed();
        if (!text.isEmpty())
            line(text);
    }
    return CprReadStatus::Ok;
}

CprReadStatus ReadCprValues(QIODevice &device, QVector<bool> &values)
{
    const CprReadStatus head = ReadCprHeader(device);
    if (head != CprReadStatus::Ok)
        return head;
    const QVector<CprSetting> &settings = CprSettings();
    // resize keeps existing entries and makes the new ones false, so settings missing from the
    // file keep what values held.
    values.resize(settings.size());
    return ReadCprLines(device, [&](const QString &text) {
        for (int i = 0; i < settings.size(); ++i) {
            // The first setting whose pattern the line contains takes it: true when "True" occurs
            // anywhere on the line, false otherwise. A header line sets its group's entry, and a
            // line matching nothing is ignored.
            if (text.contains(settings[i].pattern)) {
                values[i] = text.contains(QStringLiteral("True"));
                return;
            }
        }
    });
}

bool WriteCprFileSafely(const QString &path, const QStringList &lines)
{
    // A new file renamed over whatever stands at the name, so a read-only
    // old file does not matter and a link there is replaced, never written
    // through; it is left read-only, as the old one was kept.
    return WriteFileAtName(
        path,
        [&](QIODevice &file) -> QString {
            for (int i = 0; i < lines.size(); ++i) {
                if (CprWriteLineHook && !CprWriteLineHook(i))
                    return QStringLiteral("The write was stopped.");
                // Each line is written as UTF-8 ending in CR LF. A short write or the hook's
                // refusal returns a message, and empty text means every line was written.
                const QByteArray bytes = lines[i].toUtf8() + "\r\n";
                if (file.write(bytes) != bytes.size())
                    return file.errorString();
            }
            return QString();
        },
        QStringLiteral("TarnwickCpr"), nullptr, 0555);
}

QString CprFileName(const QString &name)
{
    // Everything from the first dot on is replaced: "job.v2.txt" gives "job.CPR", "job." gives
    // "job.CPR" and "job" gives "job.CPR".
    const qsizetype dot = name.indexOf(QLatin1Char('.'));
    if (dot >= 0)
        return name.left(dot + 1) + QStringLiteral("CPR");
    return name + QStringLiteral(".CPR");
}

namespace {

FoundFile FindCpr(const QString &folder, const QString &name)
{
    // An empty name finds nothing.
    if (name.isEmpty())
        return FoundFile();
    // folder and name are concatenated as they are, so a separator at the end of folder is what
    // keeps them apart. The joined path is then split again into directory and file name for
    // FindFileToRead.
    const QFileInfo info(folder + name);
    return FindFileToRead(info.path(), info.fileName());
}

} // namespace

QString FindCprFile(const QString &folder, const QString &name)
{
    return FindCpr(folder, name).path;
}

// Finds the file as FindCprFile does and reads at most kSmallFileBytes into bytes. True only when
// the result is NameRead::Read.
bool ReadCprFileBytes(const QString &folder, const QString &name, QByteArray *bytes)
{
    // A settings file is a few hundred short lines.
    return ReadFoundFile(FindCpr(folder, name), bytes, nullptr, kSmallFileBytes) == NameRead::Read;
}
