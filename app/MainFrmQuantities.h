#pragma once
// The main window's quantity edits and done commands: the validators of the
// done and to-do columns, the follow-up of an edit (WM_APPLYQUANTITYEDIT),
// the split family's totals check (WM_CHECKSPLITTOTALS) and done-count reset
// (WM_RESETDONECOUNTS), and the grid menu's "Set as DONE and move remaining
// pieces to another day", "Set as DONE" and "Set as NOT DONE".

#include "platform/grid/GridHooks.h"
#include "platform/WindowMessages.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QVariant>

#include <functional>
#include <optional>

class TfrmGetDate;
class TfrmMain;
class TMainGridEditing;
class TMainSchedule;
struct JobCommandEnv;
struct JobColumnLists;
struct MainWindowHooks;
struct PendingQuantityEdit;

class TMainQuantities : public QObject {
    Q_OBJECT
public:
    TMainQuantities(TfrmMain &main, TMainSchedule &schedule, TMainGridEditing &editing);
    ~TMainQuantities() override;

    TfrmMain &main;
    TMainSchedule &schedule;
    TMainGridEditing &editing;

    // --- validators ------------------------------------------------------------------------
    // The grid's validate hook for the done and to-do columns; none for the
    // other columns.
    std::optional<GridValidation> ValidateCountColumn(const GridCellContext &cell, QVariant &value);
    GridValidation colDonePropertiesValidate(const GridCellContext &cell, QVariant &value);
    GridValidation colToDoPropertiesValidate(const GridCellContext &cell, QVariant &value);

    // --- messages ------------------------------------------------------------------------------
    // WM_APPLYQUANTITYEDIT: the follow-up of the edit lParam names (0: no
    // edited row); nothing when it already ran.
    void ApplyQuantityEdit(WPARAM wParam, LPARAM lParam);
    // The follow-ups still pending on the job list's current row, run now:
    // the row is about to be left (the grid moves, the list is posted,
    // closed, requeried or reloaded, the branch changes). listClosing: their
    // totals checks are kept for CheckSettledFamilies instead of being
    // posted, since a posted check would find the list closed.
    void ApplyPendingEdits(bool listClosing = false);
    // The totals checks kept by ApplyPendingEdits(true), run now, without
    // asking for a requery.
    void CheckSettledFamilies();
    // WM_CHECKSPLITTOTALS: the family of the row (0: of the focused row);
    // bulkUpdate: no requery is asked for.
    void CheckSplitTotals(qint64 rowId = 0, bool bulkUpdate = false);
    void ResetDoneCounts(WPARAM jobId);      // WM_RESETDONECOUNTS

    // --- done commands -----------------------------------------------------------------------
    void mnuPopUpSetasDONEandmoveremainingtoanotherdayClick();
    void mnuPopupSetasDONEClick();
    void mnuPopupSetasNOTDONEClick();
    // The split of the focused job with its remaining pieces going to the
    // day (the menu command after its prompt, and the drop of a partly done
    // job on another date group).
    void SplitOffRemaining(double day);
    void SetJobDoneAndShipped();
    void SetJobNotDone();

    // How the date prompt is shown (tests replace it); default: exec.
    std::function<int(TfrmGetDate &)> showDatePrompt;

    // The column lists DuplicateJobRecord copies through.
    JobColumnLists columnLists() const;
    JobCommandEnv commandEnv();

private:
    void applyEdit(const PendingQuantityEdit *edit, WPARAM wParam);
    // The date prompt: the text and the initial day; none when aborted.
    std::optional<double> askDate(const QString &text, double initial);
    bool keepRatio() const;
    void showDoneLegend();
    void reportFailure(const char *where);
    bool m_listClosing = false;
    QList<qint64> m_settledRows;   // the edited rows whose families are still to check
};

// Makes every main window created from these hooks own a TMainQuantities
// (object name "Quantities"). Install after the dates wiring.
void InstallQuantitiesWiring(MainWindowHooks &hooks);
TMainQuantities *QuantitiesOf(TfrmMain &main);
