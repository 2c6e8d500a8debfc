#pragma once
// The label service's projects with their bundle labels under them: over the
// schedule's Project and QuilloLabels rows of the open warehouse (database
// mode, filtered by fab date or to one job), or over the memory tables of a
// server load (server mode). From its popup a project is refreshed from the
// service, a project's or label's position opened on the web map, or a
// project removed from the service and the schedule.

#include "platform/BaseDialog.h"
#include "platform/db/Dataset.h"

#include <QPointer>
#include <QString>
#include <QStringList>

class QAction;
class QCheckBox;
class QDateEdit;
class QFrame;
class QLabel;
class QLineEdit;
class QMenu;
class QSizeGrip;
class QStandardItem;
class QStandardItemModel;
class QTreeView;
class WarehouseSession;

// What the launchers hand over from the main window.
struct ProjectsWindowSetup {
    WarehouseSession *session = nullptr;
    QPointer<QObject> mainWindow;   // receives WM_PAUSETIMERS
    bool AdminRights = false;
    bool SysAdminRights = false;
    QString warehouseName;          // CurrentWarehouseName of the open branch
};

namespace ProjectsTexts {
inline const QString LocalDescription = QStringLiteral("Tarnwick data with Projects and Bundled tags on Quillo server");
inline const QString ServerDescription = QStringLiteral("Quillo server data of Projects and labels    Records = ");
inline const QString NotInTarnwick =
    QStringLiteral(" Red indicates Project is on QUillo server, but not in the Tarnwick database for any warehouse ");
inline const QString CheckData = QStringLiteral("Check Quillo data for updates on this project");
inline const QString WhereProject = QStringLiteral("Where is this project");
inline const QString WhereBundle = QStringLiteral("Where is this bundle");
inline const QString Remove = QStringLiteral("Remove this project from Quillo");
inline const QString NotScanned = QStringLiteral("Bundle has not been scanned");
inline const QString NoLocation = QStringLiteral("No location information available");
} // namespace ProjectsTexts

// The text of a shipped date up to its last "/" (month and day); a text
// without "/" stays as it is.
QString ShippedDateDisplay(const QString &text);

class TfrmProjects : public TBaseDialog {
    Q_OBJECT
public:
    TfrmProjects(const ProjectsWindowSetup &setup, QWidget *caller);
    ~TfrmProjects() override;

    // --- controls ---------------------------------------------------------------------
    QFrame *pnlFilter;
    QLabel *lblDateFrom, *lblDateTo, *lblCaption, *lblProjectsDescription, *lblNotInTarnwick;
    QDateEdit *cxDateEditFrom, *cxDateEditTo;   // at their minimum date: empty
    QCheckBox *chkOneJob, *chkIncludeUnassigned, *chkOnlyUnassigned;
    QLineEdit *edtPDFname;                      // hidden
    QTreeView *grdProject;
    QStandardItemModel *tvProject;              // projects, each with its labels under it
    QSizeGrip *shpProjectResize;
    QMenu *PopupMenuProject;
    QAction *mnuPopUpCheckQuillodata, *mnuPopUpWhere, *mnuPopUpRemove;

    // Columns of the projects level; a label's values go to the visible ones in turn.
    struct Column {
        QString caption, field;
        bool hidden;
    };
    static const QList<Column> &ProjectColumns();
    static const QList<Column> &LabelColumns();

    // --- state ------------------------------------------------------------------------
    bool ProjectsDatabaseMode = false;
    QString ProjectsJobFilter, ProjectsJobFilterSaved;
    QString FocusedProjectName, FocusedCompanyName, FocusedPid, FocusedMembers, FocusedLatitude, FocusedLongitude;
    QString FocusedLabelLatitude, FocusedLabelLongitude;

    Dataset *adsProject, *adsLabels;
    QPointer<Dataset> dsProject, dsLabels;   // what the grid shows; a replaced server load lets go

    // --- operations -------------------------------------------------------------------
    const ProjectsWindowSetup &setup() const { return m_setup; }
    void setSetup(const ProjectsWindowSetup &setup) { m_setup = setup; }
    // database: the window's own datasets; else the server load's tables.
    void SetLocalMode(bool database, Dataset *serverProjects = nullptr, Dataset *serverLabels = nullptr);
    void SetJobFilter(const QString &jobId);
    void BuildProjectsQuery();
    void UpdateProjectsFilterPanel();
    void FillGrid();   // the model from the two data sources

    // True when a date box shows no date.
    static bool DateBoxEmpty(const QDateEdit *box);
    static void ClearDateBox(QDateEdit *box);

    // The focused level: a label row (true) or a project row.
    bool labelsLevel() const;
    // Moves the grid's focus to a project row (and a label under it, 0-based; -1 none).
    void focusRow(int projectRow, int labelRow = -1);
    // The shown text of a cell; labelRow -1 for the project row itself.
    QString cellText(int projectRow, int labelRow, const QString &field) const;
    QModelIndex cellIndex(int projectRow, int labelRow, const QString &field) const;

    // Handlers.
    void PopupMenuProjectPopup();    // the opening rules
    void mnuPopUpCheckQuillodataClick();
    void mnuPopUpWhereClick();
    void mnuPopUpRemoveClick();
    void filterChanged();
    void chkOnlyUnassignedChange();
    void chkOneJobClick();
    void FormShow();
    void FormClose();
    void LoadProjectsSettings();
    void SaveProjectsSettings();

    void done(int result) override;

protected:
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void installMessages();
    void focusedRowChanged();
    void cellEdited(QStandardItem *item);
    void locateJob();
    void expandFocused();
    QString projectDisplay(const Dataset &d, int row, const QString &field) const;
    QString labelDisplay(const Dataset &d, int row, const QString &field) const;
    int labelColumnOf(const QString &field) const;

    ProjectsWindowSetup m_setup;
    QList<int> m_labelColumns;   // model column of each label column (-1: not shown)
    bool m_filling = false;
    bool m_loading = false;
    bool m_closing = false;
};
