#pragma once
// The labor tally report: one job's tally rows, section by section, with each
// section's hours divided by its crew, as a PDF in the program folder that is
// then opened. The form is never shown; it carries the connection, the rows
// and the report.

#include "platform/BaseDialog.h"
#include "platform/ReportCanvas.h"
#include "platform/db/Connection.h"

#include <QString>

#include <functional>

class Dataset;

class TfrmLaborTallyReport : public TBaseDialog {
    Q_OBJECT
public:
    explicit TfrmLaborTallyReport(QWidget *caller);
    ~TfrmLaborTallyReport() override;

    // The job, set by the caller.
    QString TallyJobID, TallyProjectName, TallyCompanyName, TallyJobNumber;
    // The crew size of a work area (the main window's lookup); absent: 1.
    std::function<int(const QString &area)> GetMenForArea;

    int CurrentSection = 0;
    QString TallyFontName = QStringLiteral("Arial");
    int TallyFontSize = 12;
    double SectionHours = 0;
    double CarriedHours = 0;   // the previous section's hours, carried into this one's total
    double JobHours = 0;

    // The form's own connection, opened with the given connection's settings
    // (throws DbError when it cannot be opened).
    void SetLaborTallyConnection(const Connection &connection);
    // True when the PDF was written. False after "No Tally data to report",
    // a file in use, a busy report or a file that could not be written, and
    // without a connection.
    bool RunLaborTallyReport();
    void FormClose();

    // The PDF of the last run.
    QString reportFile() const { return m_file; }
    int tallyRows() const { return m_rows; }

    Connection aconTarnwick;
    Dataset *adsLaborTally = nullptr;
    ReportCanvas ReportSystem1;

    // Section words: the title word, the crew-area word and the combined one.
    static QString SectionTitleWord(int section);
    static QString SectionAreaWord(int section);
    static QString SectionCombinedAreaWord(int section);

private:
    void ReportSystem1PrintHeader(ReportCanvas &r);
    void ReportSystem1Print(ReportCanvas &r);
    void ReportSystem1PrintFooter(ReportCanvas &r);
    void DetailShellLineRowPrint(ReportCanvas &r, bool &valid);
    void DetailShellLineRowAfter(ReportCanvas &r, bool &valid);
    void PrintSectionTitle(ReportCanvas &r);
    void PrintSectionTotal(ReportCanvas &r, int next);
    void PrintJobTotal(ReportCanvas &r);
    int CrewFor(int section) const;

    QString m_file;
    int m_rows = 0;
};
