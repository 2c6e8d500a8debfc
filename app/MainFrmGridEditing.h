#pragma once
// The main window's part of editing in the job grid: who may open a cell
// editor, the recording of an edit as it starts, the posting of a confirmed
// edit before anything could lose it (close, branch switch, requery, load,
// another window activated), the job list's save-error message, and the
// selection the multi-row commands walk.

#include "platform/grid/GridHooks.h"

#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QVector>

#include <functional>
#include <optional>
#include <Qt>

class BandedGridView;
class QAction;
class QKeyEvent;
class QMenu;
class QLineEdit;
class QPushButton;
struct GridMouseDownInfo;
class Dataset;
class DbError;
class TfrmMain;
class TMainSchedule;
struct GridCellContext;
struct MainWindowHooks;
enum class PostErrorAction;

class TMainGridEditing : public QObject {
    Q_OBJECT
public:
    TMainGridEditing(TfrmMain &main, TMainSchedule &schedule);
    ~TMainGridEditing() override;

    TfrmMain &main;
    TMainSchedule &schedule;

    // --- editing rights ------------------------------------------------------------------
    // Off until the user's rights say otherwise.
    bool GridEditingAllowed = false;
    void SetGridEditing(bool allowed);
    // Keeps the set of columns (component names, ignoring case) no editor
    // opens on.
    void SetJobColumnEditable(const QString &column, bool editable);
    bool JobColumnLocked(const QString &column) const;
    // The editingStarting hook: false refuses the editor; otherwise records
    // the edit (tvJobEditing).
    bool tvJobEditing(const GridCellContext &cell);
    int EditColumnPosition = -1;   // visible index of the edited column

    // --- no lost edit --------------------------------------------------------------------
    // Commits an open cell editor, runs the follow-ups still pending on the
    // current row (applyPendingEdits) and posts the job list's pending edit.
    // A refused post is reported by adsSchedHeaderPostError and dropped.
    // listClosing: the list closes next (branch switch, close, maintenance),
    // so the follow-ups' totals checks run here, after the post.
    void PostPendingJobEdit(bool listClosing = false);
    std::function<void(bool listClosing)> applyPendingEdits;   // set by the quantities part
    std::function<void()> checkSettledFamilies;                // set by the quantities part

    // --- save error ------------------------------------------------------------------------
    PostErrorAction adsSchedHeaderPostError(Dataset &ds, const DbError &error);
    // Tells of a failed write or post in a box, unless the save-error message
    // already told of this very refusal: one box, not two.
    void ReportRefusedPost(const QString &message);
    // A follow-up of an edit that could not be written: logged, and told in
    // the save error's box unless its post already told of it. The caller
    // posts the reopen after.
    void ReportFailedFollowUp(const QString &jobNumber, const QString &error);
    // Called where a follow-up or a post that reports its failure starts: a
    // refusal the save-error message told of before is not this one's, even
    // with the same text (another copy holding the file gives the same text
    // every time).
    void ForgetToldPostError() { m_reportedPostError.clear(); }
    // Whether the job list's edit is held back from being posted again: its
    // refusal's box shows, or the reopen that box posts has not run yet.
    bool PostHeldBack() const { return m_postHeld != PostHeld::No; }
    // The reopen has run: a hold whose box has closed ends.
    void ReopenRan()
    {
        if (m_postHeld == PostHeld::UntilReopen)
            m_postHeld = PostHeld::No;
    }

    // --- selection --------------------------------------------------------------------------
    int SelectedCount = 0;
    QVector<qint64> SelectedIds;
    // Fills SelectedIds from the view's selected job rows in selection order
    // (the focused row alone when none is selected); the number of IDs.
    int GetSelectedJobIds(BandedGridView &view);
    int GetSelectedJobIdsOfGrid();
    void ClearGridSelection();

    // --- mouse and keys ------------------------------------------------------------------------
    // The bundling menu beside a cell (true when it popped up; set with the
    // bundling menu) and the find-job command (set by the menus part).
    std::function<bool(GridMouseDownInfo &)> bundlingPopup;
    std::function<void()> findJob;
    bool tvJobMouseDown(GridMouseDownInfo &info);
    bool tvJobKeyPress(QKeyEvent *event);
    void tvJobKeyUp(QKeyEvent *event);

    // --- pop-up editors ------------------------------------------------------------------------
    QLineEdit *edtPopupHours;
    QLineEdit *edtPopupSpecial;   // the grid-look part's, shared with its hover pop-up
    int SpecialValue = 0;
    qint64 PopupJobId = 0;        // the job a pop-up editor was opened on
    // Opens the hours editor over the focused cell with the typed character.
    bool OpenHoursEditor(QChar typed);
    // Opens the board's editor over the focused cell: with the typed text
    // (cursor after it), or with the cell's note or value, all selected.
    bool OpenSpecialEditor(const QString &typed, bool fromTyping);
    void edtPopupHoursEnter();
    void edtPopupSpecialEnter();
    // The editor's value confirmed: a number posts WM_APPLYPOPUPVALUE.
    void edtPopupSpecialPropertiesValidate();
    void ApplyPopupValue(qint64 jobId);   // WM_APPLYPOPUPVALUE
    // A maintenance suspension begins: the open cell editor and pop-up
    // editors are cancelled (what was typed is logged, never saved) and
    // InternalEdit is cleared, without waiting for focus events, which an
    // inactive window does not get.
    void CancelOpenEditors();
    void FocusColumn(int visibleIndex);   // WM_FOCUSCOLUMN

    // --- validators ------------------------------------------------------------------------------
    // The grid's validate hook for the job columns; none: the earlier rules
    // of the hook decide.
    std::optional<GridValidation> ValidateEdit(const GridCellContext &cell, QVariant &value);
    // A date entered in a date-basis column: the recurring events of that day
    // are checked for (WM_RECURRINGAUTOADD).
    double RecurringAddDate = 0;
    void QueueRecurringAutoAdd(const QString &field, double date);

    // --- grid menu ------------------------------------------------------------------------------
    // The items of the grid menu beside the grid-look part's flag and note
    // items, by component name.
    QAction *gridItem(const QString &name) const;
    // The opening rules, run by the grid menu's PopupMenuGridPopup after the
    // rights rules: selection, captions, visibility and enabling.
    void GridMenuOpening();
    // Board mode or "Allow Multiple Day distribution" changed (WM_MULTIDAYMENUS).
    void MultiDayMenus();
    void mnuOptionsAllowMultipleDayDistributionClick();
    void mnuOptionsIncSearchClick();
    void mnuPopUpEditHdsClick();
    // The notes dialog on the focused job (MainFrmNotes.cpp).
    void mnuPopUpEditNoteClick();
    // The job header and schedule detail dialogs on the focused job
    // (MainFrmJobDialogs.cpp).
    void mnuPopUpViewHeaderInformationClick();
    void mnuPopUpViewScheduleDetailsClick();
    // The multi-day dialog on the focused job's family (MainFrmJobDialogs.cpp).
    void mnuPopUpManageMultipleClick();
    void mnuPopUpRemoveRedLumarestindicatorClick();
    void mnuPopUpMarkClick();
    void mnuPopUpUnMarkClick();
    // The grid's incremental search, as the rights say.
    void SetIncrementalSearch(bool on);

    // --- bundling menu -----------------------------------------------------------------------------
    QMenu *PopupBundling;
    QAction *bundlingItem(const QString &name) const;
    void PopupBundlingPopup();

    // --- priority buttons ----------------------------------------------------------------------
    QPushButton *btnPriorityUp;
    QPushButton *btnPriorityDn;
    // On the mouse release: moves the selected jobs one place (ctrl: the
    // modifiers are exactly Ctrl, to the top or the bottom of their groups).
    void btnPriorityMouseUp(bool up, Qt::KeyboardModifiers modifiers);
    void btnPriorityUpClick() {}
    void btnPriorityDnClick() {}

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void installGridHooks();
    void createPopupEditors();
    void createGridMenu();
    void createBundlingMenu();
    // Edits the focused job row with the change and posts it; a refused
    // post is cancelled (its save-error message told of it).
    bool changeFocusedJob(const std::function<void(Dataset &)> &change);
    // Records the focused cell as the edit of a pop-up editor; false when no
    // job cell is focused.
    bool recordFocusedEdit();
    void placeOverFocusedCell(QLineEdit *editor);
    // The job list on the job the pop-up editor was opened on; false (the
    // entry dropped, and logged) when that job is gone.
    bool onPopupJob(const QString &text);
    void finishPopupEdit();
    bool mayTypeEdit() const;
    void createPriorityButtons();
    void placePriorityButtons();
    void applyMarkCommand(const std::function<bool(Dataset &)> &command);
    void prepareJobDialog();
    bool popupEditorKey(QKeyEvent *key, void (TMainGridEditing::*enter)());
    // The save error's box, with the arrow cursor and no progress over it.
    void showSaveError(const QString &text);
    QSet<QString> m_lockedColumns;   // lower case
    bool m_postingPending = false;   // inside PostPendingJobEdit
    QPointer<Dataset> m_list;        // the job list whose post errors are ours
    enum class PostHeld { No, BoxShowing, UntilReopen };
    PostHeld m_postHeld = PostHeld::No;
    QString m_reportedPostError;     // the refused post the save-error message told of, since
                                     // the post or follow-up now running started
    QString m_specialStartText;      // the board editor's text as it opened
};

// Makes every main window created from these hooks own a TMainGridEditing
// (object name "GridEditing"). Install after the grid-look and rights wiring.
void InstallGridEditingWiring(MainWindowHooks &hooks);
// The window's grid-editing part (null when not installed).
TMainGridEditing *GridEditingOf(TfrmMain &main);

namespace GridEditingTexts {
inline const QString HeadQuantityCaption = QStringLiteral("Head Quantity");
inline const QString HeadQuantityPrompt = QStringLiteral("Enter Count value for Heads");
inline const QString SaveErrorCaption = QStringLiteral("SAVE ERROR");
inline const QString SaveErrorText = QStringLiteral("There was an outside change or deletion to this entry\r\n"
                                                    "or possible corruption to the record, requiring a repair.");
inline QString FollowUpNotSavedText(const QString &jobNumber)
{
    return QStringLiteral("The entry for job %1 was not saved.\r\n").arg(jobNumber);
}
} // namespace GridEditingTexts
