/*
 * Builds one job's labor tally as a PDF and opens it. RunLaborTallyReport reads the job's
 * LaborTally rows ordered by section, then lets ReportSystem1 drive the header, detail and footer
 * callbacks below. The detail shell prints one row per call; its after-step moves the dataset on
 * and, when SectionID changes, prints the finished section's total and the next section's title.
 * SectionHours, CarriedHours and JobHours add up across these callbacks and are set to zero at the
 * start of each run. CurrentSection must hold the first row's section before the run begins,
 * because the first page header prints its title.
 */
#include "reports/LaborTallyReportFrm.h"

#include "common/DateTexts.h"
#include "common/MessageBoxes.h"
#include "common/NumberFormats.h"
#include "common/ProgramGlobals.h"
#include "common/ReportCellFitting.h"
#include "common/ScheduleHelpers.h"
#include "common/SuppressErrorReportsGuard.h"
#include "common/SystemInfo.h"
#include "common/UpdateProgress.h"
#include "common/ValueConversions.h"
#include "platform/db/Dataset.h"
#include "reports/ReportOutput.h"

#include <QCoreApplication>
#include <QGuiApplication>

namespace {

// The words for one section id: the title word, the area word used both for the crew lookup and as
// the total's label, the label shared by sections whose totals combine, and the inch position
// where the title is printed.
struct SectionWords {
    int id;
    const char *title;
    const char *area;
    const char *combined;
    double titleX;
};

// The ids match the SectionID values of the LaborTally rows; only 5 prints its title without the
// "Fab for " prefix.
const SectionWords kSections[] = {
    {1, "BranchLines", "BranchLine", "Line & Nipple", 3.4},
    {2, "Nipples", "Nipple", "Line & Nipple", 3.5},
    {3, "Welded Mains", "Welded Main", "All Mains", 3.3},
    {4, "Non Welded Mains", "Non Welded", "All Mains", 3.2},
    {5, "Weld Labor", "Welds", "", 3.6},
    {6, "Hangers & Assemblies", "Hangers", "", 3.4},
};

// Linear search; an id not in the table gives null, which the word functions turn into an empty
// string and PrintSectionTitle into a plain print at the current position.
const SectionWords *SectionOf(int id)
{
    for (const SectionWords &s : kSections)
        if (s.id == id)
            return &s;
    return nullptr;
}

// The rules under the totals: 10 units of the report engine's 300 dpi.
constexpr double kTotalRulePoints = 10 * 72.0 / 300.0;
// The total rules span 5.9 to 8.0 inches, over the label and hours columns; the header rule
// instead starts at the left margin.
constexpr double kRuleLeft = 5.9;
constexpr double kRuleRight = 8.0;

// The hourglass for the length of a run.
class WaitCursor {
public:
    // The override cursor is pushed on construction and popped on destruction, so every return
    // from RunLaborTallyReport restores it; copying is deleted so one push is never popped twice.
    WaitCursor() { QGuiApplication::setOverrideCursor(Qt::WaitCursor); }
    ~WaitCursor() { QGuiApplication::restoreOverrideCursor(); }
    WaitCursor(const WaitCursor &) = delete;
    WaitCursor &operator=(const WaitCursor &) = delete;
};

} // namespace

// Empty for a section id not in the table, as are the two functions below.
QString TfrmLaborTallyReport::SectionTitleWord(int section)
{
    const SectionWords *s = SectionOf(section);
    return s ? QString::fromLatin1(s->title) : QString();
}

QString TfrmLaborTallyReport::SectionAreaWord(int section)
{
    const SectionWords *s = SectionOf(section);
    return s ? QString::fromLatin1(s->area) : QString();
}

QString TfrmLaborTallyReport::SectionCombinedAreaWord(int section)
{
    const SectionWords *s = SectionOf(section);
    return s ? QString::fromLatin1(s->combined) : QString();
}

TfrmLaborTallyReport::TfrmLaborTallyReport(QWidget *caller)
    : TBaseDialog(caller, QStringLiteral("Labor Tally Report"))
{
    setObjectName(QStringLiteral("frmLaborTallyReport"));
    // The dataset is parented to the form, so it is deleted with it, and it queries through the
    // form's own connection rather than a shared one.
    adsLaborTally = new Dataset(this);
    adsLaborTally->setObjectName(QStringLiteral("adsLaborTally"));
    adsLaborTally->setConnection(&aconTarnwick);
    ReportSystem1.setTitle(QStringLiteral("Lumarrest Tally Report"));
    ReportSystem1.setLinesPerInch(10);
    // Lines advance by the font in use: at a tenth of an inch the 12-point
    // rows and titles would print on top of each other.
    ReportSystem1.setLineHeightFromFont(true);
    // The three canvas events go to this form's members; the detail callback installs the row
    // callbacks of the detail shell.
    ReportSystem1.onPrintHeader = [this](ReportCanvas &r) { ReportSystem1PrintHeader(r); };
    ReportSystem1.onPrint = [this](ReportCanvas &r) { ReportSystem1Print(r); };
    ReportSystem1.onPrintFooter = [this](ReportCanvas &r) { ReportSystem1PrintFooter(r); };
}

TfrmLaborTallyReport::~TfrmLaborTallyReport()
{
    // The header callback sets the global CurrentReport to the canvas; it is cleared only when it
    // still points at this form's canvas, so it is left alone when another report has taken it
    // over.
    if (CurrentReport == &ReportSystem1)
        CurrentReport = nullptr;
}

void TfrmLaborTallyReport::SetLaborTallyConnection(const Connection &connection)
{
    // The dataset is closed before the connection it uses is reopened with the other connection's
    // settings.
    adsLaborTally->close();
    aconTarnwick.close();
    aconTarnwick.open(connection.settings());
}

bool TfrmLaborTallyReport::RunLaborTallyReport()
{
    // Cleared first, so reportFile and tallyRows never describe an earlier run when this one
    // returns early.
    m_rows = 0;
    m_file.clear();
    if (!aconTarnwick.isOpen())
        return false;
    WaitCursor hourglass;
    TallyFontName = QStringLiteral("Arial");
    TallyFontSize = 12;
    // The totals carry across sections within a run, so they must start at zero for each run.
    SectionHours = CarriedHours = JobHours = 0;

    adsLaborTally->close();
    // Ordering by SectionID, then ID, keeps each section's rows together; DetailShellLineRowAfter
    // prints a total at every change of SectionID, so unordered rows would split a section into
    // several totals.
    adsLaborTally->setSql(QStringLiteral("SELECT * FROM LaborTally WHERE JobID = ? ORDER BY SectionID, ID"),
                          {TallyJobID});
    adsLaborTally->open();
    m_rows = adsLaborTally->recordCount();
    if (m_rows == 0) {
        CloseProgress();
        adsLaborTally->close();
        TopMessage(QStringLiteral("No Tally data to report"), QStringLiteral("Data not available"));
        return false;
    }
    adsLaborTally->first();
    // Primes CurrentSection with the first row's section for the first page header's title and the
    // first change test.
    CurrentSection = VarToIntDef(adsLaborTally->value(QStringLiteral("SectionID")));
    // The project name becomes one file-name component: the PDF stays in the
    // program folder whatever the name holds.
    m_file = ProgramFolder + ReportFileComponent(TallyProjectName) + QStringLiteral("_LaborTally") + QStringLiteral(".pdf");

    bool written = false;
    // The report runs only when the file is Ready; InUse leaves the existing file to be opened
    // below, and any other state produces nothing.
    const ReportFileState state = PrepareReportFile(m_file, false);
    if (state == ReportFileState::Ready) {
        ReportSystem1.setPageSize(8.5, 11);
        ReportSystem1.setLandscape(false);
        // The bottom margin is kept in tenths of an inch: a setting of 5 gives 0.5 inch.
        ReportSystem1.setMargins(0.25, 0.25, 0.375, ReportBottomMarginTenths / 10.0);
        if (ReportSystem1.busy()) {
            TopMessage(QStringLiteral("Printer is not available to generate report.."), QStringLiteral("Printer Busy"));
        } else {
            const ReportRunResult result = ReportSystem1.runToPdf(m_file);
            // Only Done counts as written; Failed also reports the unwritten file, and any other
            // result does neither.
            written = result == ReportRunResult::Done;
            if (result == ReportRunResult::Failed)
                ReportFileNotWritten(m_file);
        }
    }
    adsLaborTally->close();
    CloseProgress();
    {
        // The new file is opened, or the old one when it was in use: never
        // the old one a busy or failed run left in its place.
        SuppressErrorReportsGuard quiet;
        // Pending events are handled while the guard suppresses error reports.
        QCoreApplication::processEvents();
        if (written || state == ReportFileState::InUse)
            OpenReportFile(m_file);
    }
    // The global flag is cleared after the guard's scope, whatever it held before the run.
    SuppressErrorReports = false;
    return written;
}

void TfrmLaborTallyReport::FormClose()
{
    adsLaborTally->close();
    aconTarnwick.close();
    CloseProgress();
    // The dataset closes before its connection; the abort result marks the form as closed without
    // a finished report.
    setModalResult(mrAbort);
}

// --- the report's events ---------------------------------------------------------------------------

void TfrmLaborTallyReport::ReportSystem1PrintHeader(ReportCanvas &r)
{
    CurrentReport = &r;
    auto jobTabs = [&r] {
        r.clearTabs();
        // Three tabs, 5.5, 0.5 and 0.6 inches wide, for the job name, the job number and the date;
        // they are set again before the title line.
        r.addTab(5.5);
        r.addTab(0.5);
        r.addTab(0.6);
    };
    jobTabs();
    r.setFont(QStringLiteral("Arial"), 16);
    r.setBold(true);
    // The first line of the page in the title's size, within the top margin.
    r.home();
    // A long project name is cut at its cell rather than run into the next.
    const ReportTab &first = r.tabs()[0];
    // The name is cut to the first cell's width less its margin on both sides.
    r.printTab(r.cutToWidth(QStringLiteral("     Job: ") + TallyProjectName, first.width - 2 * first.margin));
    r.setFontSize(8);
    r.printTab(TallyJobNumber.isEmpty() ? QString() : QStringLiteral("Job # ") + TallyJobNumber);
    r.printTab(QString(30, QLatin1Char(' ')) + ShortDateText(Today()));

    jobTabs();
    // The line feed is the title's: "Tarnboard Tally Report" goes below it.
    r.setFontSize(16);
    // With line height taken from the font, advancing at 16 points moves down by the job line's
    // height before the title switches to 12.
    r.newLine();
    r.setFontSize(12);
    r.setUnderline(true);
    r.printLeft(QStringLiteral("Tarnboard Tally Report"), 3.3);
    r.setUnderline(false);
    r.newLine();

    r.clearTabs();
    // The column tabs in the order the rows fill them: Qty, a narrow empty spacer, PartNo,
    // Description, Oper/Hr and Hrs.
    r.addTab(0.4, ReportJustify::Right);
    r.addTab(0.04, ReportJustify::Right);
    r.addTab(1.6, ReportJustify::Left);
    r.addTab(3.6, ReportJustify::Left);
    r.addTab(1.1, ReportJustify::Right);
    r.addTab(0.8, ReportJustify::Right);
    r.moveDown(0.05);
    for (const char *title : {"Qty", "", "PartNo", "Description", "Oper/Hr", "Hrs"})
        ReportFitText(QString::fromLatin1(title));
    r.moveDown(0.05);
    // The pen width is saved and restored, so the half-point rule does not change later lines.
    const double pen = r.penWidth();
    r.setPen(0.5);
    r.line(r.leftMargin(), r.yPos(), kRuleRight, r.yPos());
    r.setPen(pen);

    // The body font is set before the line feed, so it advances by the body's height; the title
    // printed next is how a section carried onto a new page is titled again.
    r.setFont(TallyFontName, TallyFontSize);
    r.setBold(true);
    r.newLine();
    PrintSectionTitle(r);
}

void TfrmLaborTallyReport::ReportSystem1Print(ReportCanvas &r)
{
    // Rewinds to the first row; the shell then calls rowPrint and rowAfter, which clear valid when
    // the rows are used up.
    adsLaborTally->first();
    ReportDetailShell shell;
    shell.rowPrint = [this](ReportCanvas &c, bool &valid) { DetailShellLineRowPrint(c, valid); };
    shell.rowAfter = [this](ReportCanvas &c, bool &valid) { DetailShellLineRowAfter(c, valid); };
    r.runDetailShell(shell);
}

void TfrmLaborTallyReport::ReportSystem1PrintFooter(ReportCanvas &r)
{
    // The page number is printed at the left and the program title at the right in 6 points, then
    // the company name centred in 12.
    r.setFont(QStringLiteral("Arial"), 6);
    r.printFooter(QStringLiteral("Page ") + QString::number(r.pageNumber()), ReportJustify::Left);
    r.printFooter(AppTitle + QStringLiteral(" ") + ProgramVersion + BetaSuffix, ReportJustify::Right);
    r.setFont(QStringLiteral("Arial"), 12);
    r.printFooter(TallyCompanyName, ReportJustify::Center);
}

void TfrmLaborTallyReport::DetailShellLineRowPrint(ReportCanvas &r, bool &valid)
{
    // Past the last row there is nothing to print; valid false ends the shell.
    if (adsLaborTally->eof()) {
        valid = false;
        return;
    }
    // A row that would come within 0.05 inch of the bottom limit starts a new page, whose header
    // reprints the columns and the section title.
    if (r.yPos() + r.lineHeight() + 0.05 > r.bottomLimit())
        r.newPage();
    const Dataset &ds = *adsLaborTally;
    ReportFitValue(QString::number(VarToIntDef(ds.value(QStringLiteral("Qty")))));
    // The spacer column stays empty so the cells line up with the header's six tabs.
    ReportFitText(QString());
    ReportFitText(VarToTrimmedStr(ds.value(QStringLiteral("VantrelPartName"))));
    ReportFitText(VarToTrimmedStr(ds.value(QStringLiteral("Desc"))));
    ReportFitValue(FormatUpTo4Decimals(VarToFloatStr(ds.value(QStringLiteral("PiecePerHour"))), false));
    const double hours = VarToFloatDef(ds.value(QStringLiteral("Hrs")));
    ReportFitValue(HoursToHMM(hours));
    // Only the hours are added up; the section total divides them by the crew later.
    SectionHours += hours;
    r.newLine();
}

void TfrmLaborTallyReport::DetailShellLineRowAfter(ReportCanvas &r, bool &valid)
{
    // On a change of SectionID the finished section's total prints before CurrentSection moves on,
    // so the total uses the old section's crew and words.
    adsLaborTally->next();
    valid = !adsLaborTally->eof();
    if (valid) {
        const int next = VarToIntDef(adsLaborTally->value(QStringLiteral("SectionID")));
        if (next != CurrentSection) {
            PrintSectionTotal(r, next);
            CurrentSection = next;
            PrintSectionTitle(r);
        }
        return;
    }
    // At the end, next 0 never matches a combined pair, so the last section's total always prints,
    // followed by the job total.
    PrintSectionTotal(r, 0);
    PrintJobTotal(r);
}

void TfrmLaborTallyReport::PrintSectionTitle(ReportCanvas &r)
{
    // Too near the page end: the next page's header prints it.
    if (r.yPos() + 2.0 * r.lineHeight() + 0.05 > r.bottomLimit())
        return;
    const SectionWords *s = SectionOf(CurrentSection);
    const QString word = SectionTitleWord(CurrentSection);
    // Section 5's title reads "Weld Labor"; every other section, including an unknown id, gets
    // "Fab for " in front.
    const QString title = CurrentSection == 5 ? word : QStringLiteral("Fab for ") + word;
    r.setUnderline(true);
    if (s)
        r.printLeft(title, s->titleX);
    else
        r.print(title);
    r.newLine();
    r.setUnderline(false);
}

int TfrmLaborTallyReport::CrewFor(int section) const
{
    // Without a lookup the crew is 1, and a lookup answer of 0 or less also becomes 1, so the
    // divisions in PrintSectionTotal never divide by zero.
    const int men = GetMenForArea ? GetMenForArea(SectionAreaWord(section)) : 1;
    return men <= 0 ? 1 : men;
}

void TfrmLaborTallyReport::PrintSectionTotal(ReportCanvas &r, int next)
{
    const int section = CurrentSection;
    // Line sections followed by nipples, or welded mains followed by non welded ones, with their
    // combining flag set, print no total: the hours move to CarriedHours and appear in the next
    // section's total. For example, 10 hours carried and 6 of its own with a crew of 2 print 16
    // hours and 8 per crew.
    const bool carry = (section == 1 && next == 2 && LinesNipplesCombined)
                       || (section == 3 && next == 4 && WeldMainsCombined);
    const bool combinedLabel = section == 1 || (section == 2 && LinesNipplesCombined) || section == 3
                               || (section == 4 && WeldMainsCombined);
    const int crew = CrewFor(section);
    if (!carry) {
        // The page test comes first: the rule stays with its line.
        if (r.yPos() + r.lineHeight() + 0.05 > r.bottomLimit())
            r.newPage();
        const double pen = r.penWidth();
        r.setPen(kTotalRulePoints);
        // The rule sits 0.15 inch above the current position, under the rows just printed.
        r.line(kRuleLeft, r.yPos() - 0.15, kRuleRight, r.yPos() - 0.15);
        r.setPen(pen);
        for (int i = 0; i < 3; ++i)
            ReportFitText(QString());
        const double hours = SectionHours + CarriedHours;
        // A crew of 1 reads "man", larger crews "men"; the hours here are the whole section's,
        // with any carried hours included.
        ReportFitText(QString(7, QLatin1Char(' ')) + QString::number(crew) + QStringLiteral(" ")
                      + (crew > 1 ? QStringLiteral("men") : QStringLiteral("man")) + QStringLiteral(" ")
                      + QStringLiteral("to complete") + QStringLiteral(" ") + HoursToHMM(hours) + QStringLiteral(" ")
                      + QStringLiteral("hours requires:"));
        ReportFitText(combinedLabel ? SectionCombinedAreaWord(section) : SectionAreaWord(section));
        // The Hrs column shows the time for the crew: the hours divided by the crew size.
        ReportFitValue(HoursToHMM(hours / crew));
        r.newLine();
    }
    // A blank line follows every section, carried ones too.
    r.newLine();
    CarriedHours = carry ? SectionHours : 0;
    // Each section adds its own hours divided by its own crew, carried or not; CarriedHours itself
    // never enters JobHours.
    JobHours += SectionHours / crew;
    SectionHours = 0;
}

void TfrmLaborTallyReport::PrintJobTotal(ReportCanvas &r)
{
    // A job whose hours sum to 0.001 or less prints no job total.
    if (JobHours <= 0.001)
        return;
    // Like every other line, the total stays above the footer.
    if (r.yPos() + r.lineHeight() + 0.05 > r.bottomLimit())
        r.newPage();
    const double pen = r.penWidth();
    r.setPen(kTotalRulePoints);
    r.line(kRuleLeft, r.yPos() - 0.16, kRuleRight, r.yPos() - 0.16);
    r.setPen(pen);
    for (int i = 0; i < 3; ++i)
        ReportFitText(QString());
    ReportFitText(QString(17, QLatin1Char(' ')) + QStringLiteral("Total hours to complete requires:"));
    ReportFitText(QStringLiteral("Job"));
    ReportFitValue(HoursToHMM(JobHours));
    r.newLine();
}
