#pragma once
// The main window's parts of the grid's look: the legend labels in the status
// line, the values the grid's painting rules read, the hover pop-ups (a job's
// notes; in board mode the special weight and location notes), the flag
// colour and override-note commands of the grid menu, the LooseYN entry rule
// and the small messages that belong to the grid's appearance.

#include "grid/JobGridPaint.h"

#include <QColor>
#include <QHash>
#include <QObject>
#include <QPair>
#include <QPoint>
#include <QPointer>
#include <QString>
#include <QVector>

#include <functional>
#include <memory>

class QAction;
class QGroupBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPlainTextEdit;
class TfrmMain;
class TMainSchedule;
class Dataset;
struct GridHitInfo;
struct MainWindowHooks;


// Replaceable for tests: the colour dialog (true with the chosen colour when
// confirmed) and the opening of a file with the desktop's viewer.
struct GridPaintSeams {
    std::function<bool(QWidget *parent, QColor &colour)> chooseColour;
    std::function<bool(const QString &path)> openFile;
};
GridPaintSeams &TheGridPaintSeams();

class TMainGridPaint : public QObject {
    Q_OBJECT
public:
    TMainGridPaint(TfrmMain &main, TMainSchedule &schedule);
    ~TMainGridPaint() override;

    TfrmMain &main;
    TMainSchedule &schedule;
    // What the grid's painting rules read of the window, kept current: filled
    // at each load and as drivers, job-file folders and settings change.
    JobGridPaintEnv env;

    // --- legend labels under the grid ---------------------------------------------------
    QLabel *lblShipped, *lblError, *lblToDo, *lblOverDone, *lblRevision, *lblDone, *lblMarked, *lblMultiple,
        *lblLumarestUpdate;
    QLabel *legendLabel(const QString &name) const;   // by component name; null when unknown
    void ShowLegend(const QString &name);
    void PlaceLegend();
    // The schedule's legend findings (a load also hides the painted states).
    void LegendChanged(bool loading);

    // --- hover pop-ups ---------------------------------------------------------------------
    QGroupBox *grbNotes;
    QPlainTextEdit *MemoNotes;
    QLineEdit *edtPopupSpecial;
    int HoverColumn = -1;    // column id under the mouse at the last move; -1
    int HoverRecord = -1;    // source row; -1
    QPoint HoverPoint;       // viewport position of the last move
    bool HoverPopupShown = false;
    void tvJobMouseMove(const GridHitInfo &hit);
    void HoverTimerTimer();
    void grbNotesClick();
    // Hides the notes box and the window's other overlay panels.
    void HideOverlayPanels();

    // --- grid menu --------------------------------------------------------------------------
    QMenu *PopupMenuGrid;
    QAction *mnuPopUpFlag, *mnuPopUpEditHdsNote, *mnuPopUpEditOutNote, *mnuPopUpEditLocationNote;
    void PopupMenuGridPopup();
    void mnuPopUpFlagClick();
    void mnuPopUpEditHdsNoteClick();
    void mnuPopUpEditOutNoteClick();
    void mnuPopUpEditLocationNoteClick();

    // --- values of the painting rules ----------------------------------------------------
    // DriverColours from every row of the drivers dataset, reopened first
    // (after the drivers window closes).
    void LoadDriverColours();
    // DriverColours from the drivers dataset as it stands (it was just opened).
    void readDriverColours();
    // JobFileFolders from the ID search list the load opened.
    void LoadJobFileFolders();
    // A job's recorded file folder changed.
    void SetJobFileFolder(qint64 id, const QString &folder);
    // IsSqlServer, BundlingAllowed and the scrap warning level.
    void RefreshValues();

    // --- messages ------------------------------------------------------------------------------
    void ExpandFocusedGroup();             // WM_EXPANDFOCUSEDGROUP
    void PostPendingEdit();                // WM_POSTPENDINGEDIT
    void SetMinWidth(const QString &columnName, int width);  // WM_SETHDSMINWIDTH, WM_SETSHIPMINWIDTH
    void StoreDesignLayout();              // WM_STOREDESIGNLAYOUT
    void OpenReportPdf();                  // WM_OPENREPORTPDF

    // The grid column id of a component name ("colProjectName"); -1.
    int column(const QString &name) const;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void createLegend();
    void createHoverControls();
    void createMenu();
    void installGridHooks();
    void editOverrideNote(const QString &field, const QString &title, const QString &prompt);
    // Edits the focused job row with the change (none: posts the pending
    // edit) and posts it; a refused edit or post is cancelled and reported.
    bool changeJobRow(Dataset &ds, const std::function<void()> &change);
    QVariant rowValue(int sourceRow, const QString &field) const;
    void changed();

    std::shared_ptr<JobGridPainter> m_painter;
};

// Makes every main window created from these hooks own a TMainGridPaint
// (object name "GridPaint"), handling WM_EXPANDFOCUSEDGROUP,
// WM_POSTPENDINGEDIT, WM_SETHDSMINWIDTH, WM_SETSHIPMINWIDTH,
// WM_STOREDESIGNLAYOUT and WM_OPENREPORTPDF. Install after the schedule wiring.
void InstallGridPaintWiring(MainWindowHooks &hooks);
// The window's grid-look part (null when not installed).
TMainGridPaint *GridPaintOf(TfrmMain &main);

// Texts of the grid menu commands.
namespace GridPaintTexts {
inline const QString FlagItem = QStringLiteral("Set a custom background color");
inline const QString HdsNoteItem = QStringLiteral("Edit Hds Column Override Note");
inline const QString OutNoteItem = QStringLiteral("Edit Out Column Override Note");
inline const QString LocationNoteItem = QStringLiteral("Edit Location Column Override Note");
inline const QString HdsNoteTitle = QStringLiteral("Hds Note");
inline const QString OutNoteTitle = QStringLiteral("Out Note");
inline const QString LocationNoteTitle = QStringLiteral("Location Note");
inline const QString HdsNotePrompt =
    QStringLiteral("Enter a short note that will be displayed over the Hds (Blank to eliminate)");
inline const QString OutNotePrompt =
    QStringLiteral("Enter a short note that will be displayed over the Out date (Blank to eliminate)");
inline const QString LocationNotePrompt =
    QStringLiteral("Enter a short note that will be displayed over the Location (Blank to eliminate)");
} // namespace GridPaintTexts
