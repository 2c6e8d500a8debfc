// The day commands of the multi-day dialog: adding days (evenly or by daily
// capacity), deleting one day and deleting every day. Each runs in one
// transaction on the schedule connection; a failure rolls the family back to
// what it was and closes the dialog with the save error.
#include "jobs/dialogs/MultipleFrm.h"
#include "jobs/dialogs/MultipleFrmDays.h"

#include "common/MessageBoxes.h"
#include "common/ProgramGlobals.h"
#include "common/SqlDialect.h"
#include "common/TextParsers.h"
#include "common/ValueConversions.h"
#include "jobs/QuantityEditStore.h"
#include "jobs/rules/JobRecord.h"
#include "jobs/rules/JobRecordRules.h"
#include "jobs/rules/WorkAreas.h"
#include "platform/DateSerial.h"
#include "platform/FlagScope.h"
#include "platform/MessageNumbers.h"
#include "platform/db/Connection.h"
#include "platform/db/Dataset.h"
#include "platform/db/DbError.h"
#include "platform/grid/BandedGridView.h"

#include <QApplication>
#include <QCheckBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>

namespace {

// Field names the day commands read and write on the schedule header rows.
const QString kId = QStringLiteral("ID");
const QString kSplitLevel = QStringLiteral("SplitLevel");
const QString kMarked = QStringLiteral("Marked");
const QString kPlannedDlvDate = QStringLiteral("PlannedDlvDate");
const QString kToBeShipped = QStringLiteral("ToBeShipped");
const QString kShippedDate = QStringLiteral("ShippedDate");

// Disables the dataset's bound controls for one command, so the grid does not follow each move,
// edit and reopen; the destructor enables them again, also when the command throws.
struct ControlsHeld {
    Dataset &ds;
    explicit ControlsHeld(Dataset &d) : ds(d) { ds.disableControls(); }
    ~ControlsHeld() { ds.enableControls(); }
    ControlsHeld(const ControlsHeld &) = delete;
    ControlsHeld &operator=(const ControlsHeld &) = delete;
};

// The hourglass while a command works.
struct BusyCursor {
    BusyCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~BusyCursor() { QApplication::restoreOverrideCursor(); }
    BusyCursor(const BusyCursor &) = delete;
    BusyCursor &operator=(const BusyCursor &) = delete;
};

// Makes the row with this ID current after a reopen; a missing row throws a row-changed DbError,
// which the command's catch turns into a failure.
void LocateOrFail(Dataset &ds, qint64 id)
{
    if (!ds.locateId(id))
        throw DbError(DbErrorKind::RowChanged, DbError::RowChangedText());
}

// Reads the family again, so rows DuplicateJobRecord inserted through the connection appear in the
// dataset.
void Reopen(Dataset &ds)
{
    ds.close();
    ds.open();
}

// Reads a row's ID without moving to it.
qint64 IdOfRow(const Dataset &ds, int row)
{
    return VarToIntDef(ds.value(row, kId));
}

// The row of the family's Marked part; -1.
int MarkedRow(const Dataset &ds)
{
    // The first row with Marked set wins; with none the add command moves no capacity.
    for (int r = 0; r < ds.recordCount(); ++r)
        if (VarToBoolDef(ds.value(r, kMarked)))
            return r;
    return -1;
}

const QStringList &DoneFields()
{
    // One done-count field per work area, in kWorkAreas order, built once; the totals of
    // DeleteAllDistributions are indexed by this order.
    static const QStringList fields = [] {
        QStringList out;
        for (WorkArea a : kWorkAreas)
            out << AreaFields(a).done;
        return out;
    }();
    return fields;
}

bool Confirmed(QWidget *owner, const QString &text, const QString &caption)
{
    // True only when the answer is Yes.
    return TimedMessageBox(owner, text, caption, MB_YESNO | MB_ICONQUESTION) == IDYES;
}

} // namespace

void TfrmMultiple::buildAddPanel(QWidget *panel)
{
    // The two number boxes default to 1 day and 8 hours, accept digits only (an empty text too)
    // and are watched by this dialog's event filter.
    auto *grid = new QGridLayout(panel);
    grid->setContentsMargins(0, 0, 0, 0);
    btnAddSplit = new QPushButton(MultipleTexts::AddSplit, panel);
    btnAddSplit->setObjectName(QStringLiteral("btnAddSplit"));
    btnAddSplit->setAutoDefault(false);
    lblDays = new QLabel(MultipleTexts::DaysToAdd, panel);
    lblDays->setObjectName(QStringLiteral("lblDays"));
    lblMaxHrs = new QLabel(MultipleTexts::MaxHrs, panel);
    lblMaxHrs->setObjectName(QStringLiteral("lblMaxHrs"));
    edtDays = new QLineEdit(QStringLiteral("1"), panel);
    edtDays->setObjectName(QStringLiteral("edtDays"));
    edtMaxHrs = new QLineEdit(QStringLiteral("8"), panel);
    edtMaxHrs->setObjectName(QStringLiteral("edtMaxHrs"));
    for (QLineEdit *e : {edtDays, edtMaxHrs}) {
        e->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), e));
        e->setMaximumWidth(40);
        e->installEventFilter(this);
    }
    chkDivide = new QCheckBox(MultipleTexts::DivideEvenly, panel);
    chkDivide->setObjectName(QStringLiteral("chkDivide"));
    grid->addWidget(btnAddSplit, 0, 0, 1, 2);
    grid->addWidget(lblDays, 1, 0);
    grid->addWidget(edtDays, 1, 1);
    grid->addWidget(lblMaxHrs, 2, 0);
    grid->addWidget(edtMaxHrs, 2, 1);
    grid->addWidget(chkDivide, 3, 0, 1, 2);
    connect(btnAddSplit, &QPushButton::clicked, this, &TfrmMultiple::btnAddSplitClick);
    // Setting the box from code counts as a click too.
    connect(chkDivide, &QCheckBox::toggled, this, &TfrmMultiple::chkDivideClick);
}

QString TfrmMultiple::dateGroupField() const
{
    // Compared without case: "tobeshipped" gives ToBeShipped, and any other text, an empty one
    // included, gives PlannedDlvDate.
    return m_services.DateGroupField.compare(kToBeShipped, Qt::CaseInsensitive) == 0 ? kToBeShipped
                                                                                        : kPlannedDlvDate;
}

void TfrmMultiple::edtDaysPropertiesValidate()
{
    // An entry outside 1..50 becomes "1"; the text is only set again when it changes.
    const QString text = DayEntryInRange(edtDays->text());
    if (text != edtDays->text())
        edtDays->setText(text);
}

void TfrmMultiple::edtMaxHrsPropertiesValidate()
{
    const QString text = DayEntryInRange(edtMaxHrs->text());
    if (text != edtMaxHrs->text())
        edtMaxHrs->setText(text);
}

void TfrmMultiple::chkDivideClick()
{
    // Maximum hours only matter when days are filled by capacity, so the box and its label are
    // enabled only while even division is off.
    const bool byHours = !chkDivide->isChecked();
    edtMaxHrs->setEnabled(byHours);
    lblMaxHrs->setEnabled(byHours);
}

void TfrmMultiple::btnAddSplitClick()
{
    // The boxes are checked as they are left; a click may come first.
    edtDaysPropertiesValidate();
    edtMaxHrsPropertiesValidate();
    AddDistributionDays();
}

void TfrmMultiple::btnDeleteSplitClick()
{
    DeleteDistributionDay();
}

void TfrmMultiple::btnDeleteAllClick()
{
    DeleteAllDistributions();
}

void TfrmMultiple::dayCommandFailed(qint64 focusedId)
{
    // Cleans up after a failed command: it cancels a pending edit, closes the temporary dataset,
    // reads the family again and finds the focused row again. Failures in this clean-up are
    // swallowed, so ShowSaveError is always reached.
    Dataset &ds = *adsSchedHeader;
    try {
        if (ds.isOpen() && ds.isEditing())
            ds.cancel();
    } catch (...) {
    }
    CloseQuietly(adsSchedHeaderTemp);
    try {
        Reopen(ds);
        if (focusedId > 0)
            ds.locateId(focusedId);
    } catch (...) {
    }
    ShowSaveError();
}

void TfrmMultiple::AddDistributionDays()
{
    Dataset &ds = *adsSchedHeader;
    Connection *c = m_services.schedule;
    // Nothing happens without a connection, with an empty family, or when postPending answers
    // false.
    if (!c || !ds.isOpen() || ds.isEmpty() || !postPending())
        return;
    const int days = ParseIntText(edtDays->text());
    const float maxHrs = float(ParseNumber(edtMaxHrs->text()));
    // Even division counts only while the box is also enabled; a successful add clears and
    // disables it below.
    const bool divide = chkDivide->isChecked() && chkDivide->isEnabled();
    const QString dateField = dateGroupField();
    const DayCommandModes modes{DistributionRules.LinesNipplesCombined, DistributionRules.WeldMainsCombined};
    // Taken before any change, so a failure can return to this row.
    const qint64 focusedId = CurrentJobRowId(ds);
    bool failed = false;
    {
        ControlsHeld held(ds);
        BusyCursor busy;
        FlagScope inCommand(m_dayCommand, true);
        try {
            TransactionGuard guard(*c);
            // Counts the rows besides the whole-job record: a family of one whole-job record and
            // three days gives 3.
            int existingParts = ds.recordCount() - 1;
            // The whole-job values as they stood before this command; every division and ratio
            // below uses this copy, not the rows changed later.
            const JobRecord whole = RecordOfRow(ds, 0);
            const qint64 source = IdOfRow(ds, 0);
            const QVariant wholeDate = ds.value(0, dateField);
            // Without a date on the whole-job record the new days stay undated; otherwise each new
            // day is one later than the last, so a job dated D gets D+1, D+2 and D+3 for three
            // days.
            const bool dated = !IsBlankDate(wholeDate);
            double day = 0;
            if (dated)
                TryVarToDateTime(wholeDate, day);

            // An unsplit job becomes a family of two first: the whole-job record with SplitLevel
            // -1, and part 1 as the Marked part.
            if (ds.recordCount() == 1) {
                // The job's row becomes the whole-job record; part 1 is the job as it was.
                ds.moveTo(0);
                ds.edit();
                ds.setValue(kSplitLevel, -1);
                ds.post();
                // The copy made below is then the only existing part.
                existingParts = 1;
                const qint64 part = DuplicateJobRecord(*c, source, m_services.columns, &DistributionRules);
                Reopen(ds);
                LocateOrFail(ds, source);
                ds.edit();
                {
                    DatasetRecord r(ds);
                    // Done counts are cleared on the whole-job record only after the copy was
                    // taken from it.
                    ResetDoneCounts(r);
                }
                ds.post();
                LocateOrFail(ds, part);
                ds.edit();
                ds.setValue(kSplitLevel, 1);
                ds.setValue(kMarked, true);
                ds.post();
                HasMarkedPart = true;
                lblMarked->show();
            }

            // The Marked part is read once; marked then carries its values from day to day, so
            // each day works from what the earlier days left.
            const int markedRow = MarkedRow(ds);
            const bool markedFound = markedRow >= 0;
            const qint64 markedId = markedFound ? IdOfRow(ds, markedRow) : 0;
            JobRecord marked = markedFound ? RecordOfRow(ds, markedRow) : JobRecord();
            bool moved = false;
            for (int i = 0; i < days; ++i) {
                if (dated)
                    day += 1.0;
                // Each day starts as a copy of the whole-job row, so quantities that are neither
                // divided nor moved keep the whole-job values.
                const qint64 added = DuplicateJobRecord(*c, source, m_services.columns, &DistributionRules);
                Reopen(ds);
                LocateOrFail(ds, added);
                ds.edit();
                {
                    DatasetRecord n(ds);
                    // The copy becomes an unmarked day part; its only date is the grouping date,
                    // and only when the whole-job record has one.
                    n.setInt(kSplitLevel, 1);
                    n.setNull(kPlannedDlvDate);
                    n.setNull(kToBeShipped);
                    n.setNull(kShippedDate);
                    n.setBool(kMarked, false);
                    if (dated)
                        n.setDate(dateField, day);
                    if (divide) {
                        // Parts counts the new days plus the existing parts. An unsplit job with
                        // 10 pieces and 3 days to add gives 4 parts: each day gets 2 pieces (2.5
                        // rounded to even), and the Marked part, a copy of the job, ends with 10 -
                        // 2 - 2 - 2 = 4.
                        DivideDayEvenly(whole, days + existingParts, n, marked, modes);
                        moved = true;
                    } else if (markedFound) {
                        // Capacity moves only with a Marked part to take from; once any day moved
                        // something, moved stays true, so later days write the Marked values back
                        // too.
                        moved = MoveDayCapacity(whole, maxHrs, n, marked, modes) || moved;
                    }
                }
                ds.post();
                ds.edit();
                ds.post();
                if (moved) {
                    // The Marked row is found by ID because the dataset was reopened for this day.
                    LocateOrFail(ds, markedId);
                    ds.edit();
                    for (const QString &f : MarkedWriteBackFields(modes))
                        ds.setValue(f, marked.value(f));
                    ds.post();
                }
            }
            guard.commit();
        } catch (...) {
            failed = true;
        }
    }
    if (failed) {
        dayCommandFailed(focusedId);
        return;
    }
    // The panel is reset for the next add: even division unticked and disabled, and one day.
    chkDivide->setChecked(false);
    chkDivide->setEnabled(false);
    edtDays->setText(QStringLiteral("1"));
    tvJobFocusedRecordChanged();
    // The new days were dated after they were read: read again in the family's order.
    PostMessage(this, WM_REQUERYSCHEDULE);
    PostMessage(this, WM_CHECKSPLITTOTALS);
    tvJob->setFocus(Qt::OtherFocusReason);
}

void TfrmMultiple::DeleteDistributionDay()
{
    Dataset &ds = *adsSchedHeader;
    Connection *c = m_services.schedule;
    if (!c || !ds.isOpen() || ds.isEmpty() || !postPending())
        return;
    // Only day parts (SplitLevel above 0) are deleted; the whole-job record (-1) and an unsplit
    // job (0) are left alone.
    if (VarToIntDef(ds.value(kSplitLevel)) <= 0)
        return;
    if (!Confirmed(this, MultipleTexts::RemoveEntry, MultipleTexts::ConfirmCaption)) {
        tvJob->setFocus(Qt::OtherFocusReason);
        return;
    }
    bool keep = false;
    // Keeping values is offered only when a Marked part exists and the row going away is not that
    // part.
    if (HasMarkedPart && !VarToBoolDef(ds.value(kMarked)))
        keep = Confirmed(this, MultipleTexts::KeepValues, MultipleTexts::KeepValuesCaption);
    const qint64 focusedId = CurrentJobRowId(ds);
    // A copy of the row taken before anything changes; it supplies the quantities added into the
    // Marked part.
    const JobRecord focused = RecordOfCurrentRow(ds);
    bool failed = false;
    bool single = false;
    {
        BusyCursor busy;
        FlagScope inCommand(m_dayCommand, true);
        try {
            TransactionGuard guard(*c);
            if (keep) {
                Dataset &t = *adsSchedHeaderTemp;
                QString columns = m_services.columns.JobGridColumns;
                // The grid's column list goes into the SQL text, so only a plain list is accepted;
                // "marked" is appended when missing, so "ID, Pieces" becomes "ID, Pieces, marked".
                if (!IsPlainColumnList(columns))
                    throw DbError(DbErrorKind::Other, QStringLiteral("Invalid column list"));
                bool hasMarked = false;
                for (const QString &n : columns.split(QLatin1Char(',')))
                    hasMarked = hasMarked || n.trimmed().compare(kMarked, Qt::CaseInsensitive) == 0;
                if (!hasMarked)
                    columns += QStringLiteral(", marked");
                const QString field = dateGroupField();
                t.setConnection(c);
                ApplyJobHeaderFieldTypes(t);
                // Only the family's Marked rows are read, with nulls first in split level, date
                // and priority, then by ID.
                t.setSql(QStringLiteral("SELECT %1 FROM JobHeader WHERE JobID = ? AND %2 ORDER BY "
                                        "CASE WHEN SplitLevel IS NULL THEN 0 ELSE 1 END, SplitLevel, "
                                        "CASE WHEN %3 IS NULL THEN 0 ELSE 1 END, %3, "
                                        "CASE WHEN Priority IS NULL THEN 0 ELSE 1 END, Priority, ID")
                             .arg(columns, SqlIsTrue(kMarked, c->isServer()), field),
                         {DistributionJobID});
                t.open();
                if (!t.isEmpty()) {
                    // No record rules here: the Marked part is saved as added up.
                    t.edit();
                    // Each distribution field the query returned, crew sizes excepted, gets the
                    // deleted day's value added: hours as single-precision sums (6.5 + 2.25 =
                    // 8.75), the rest as integers.
                    for (const QString &name : DistributionFieldList) {
                        if (name.isEmpty() || name.startsWith(QLatin1String("Men"), Qt::CaseInsensitive)
                            || !t.hasField(name))
                            continue;
                        if (IsHoursField(name))
                            t.setValue(name, double(float(VarToFloatDef(t.value(name)))
                                                    + float(focused.floatValue(name))));
                        else
                            t.setValue(name, qint64(VarToIntDef(t.value(name))) + focused.intValue(name));
                    }
                    t.post();
                }
                t.close();
            }
            // Removes the day that was focused.
            ds.remove();
            if (ds.recordCount() == 1) {
                // The whole-job record is the job again.
                ds.moveTo(0);
                ds.edit();
                ds.setValue(kSplitLevel, 0);
                ds.post();
                single = true;
            }
            guard.commit();
        } catch (...) {
            failed = true;
        }
    }
    if (failed) {
        dayCommandFailed(focusedId);
        return;
    }
    // When the family became a single job again, the main window is asked to read its schedule
    // again too.
    if (single && m_services.mainWindow)
        PostMessage(m_services.mainWindow, WM_REQUERYSCHEDULE);
    PostMessage(this, WM_REQUERYSCHEDULE);
    PostMessage(this, WM_CHECKSPLITTOTALS);
    tvJobFocusedRecordChanged();
    tvJob->setFocus(Qt::OtherFocusReason);
}

void TfrmMultiple::DeleteAllDistributions()
{
    Dataset &ds = *adsSchedHeader;
    Connection *c = m_services.schedule;
    if (!c || !ds.isOpen() || ds.isEmpty() || !postPending())
        return;
    if (!Confirmed(this, MultipleTexts::RemoveAll, MultipleTexts::ConfirmCaption)) {
        tvJob->setFocus(Qt::OtherFocusReason);
        return;
    }
    const qint64 focusedId = CurrentJobRowId(ds);
    bool failed = false;
    {
        ControlsHeld held(ds);
        BusyCursor busy;
        FlagScope inCommand(m_dayCommand, true);
        try {
            TransactionGuard guard(*c);
            // Row 0, the whole-job record, becomes the plain job again.
            ds.moveTo(0);
            ds.edit();
            ds.setValue(kSplitLevel, 0);
            ds.post();
            // The done counts of every removed day are summed per area, in DoneFields order.
            QVector<qint64> totals(DoneFields().size(), 0);
            int row = 1;
            // row only moves past kept rows (SplitLevel 0), because a remove brings the next row
            // to the same index. Rows with levels [0, 1, 1] lose index 1 twice and end with one
            // row.
            while (row < ds.recordCount()) {
                if (VarToIntDef(ds.value(row, kSplitLevel)) == 0) {
                    ++row;
                    continue;
                }
                for (int i = 0; i < DoneFields().size(); ++i)
                    totals[i] += VarToIntDef(ds.value(row, DoneFields()[i]));
                ds.moveTo(row);
                ds.remove();
            }
            // After reading the family again, the first row's done counts are replaced by the
            // totals, not added to: days with 3 and 5 NippleDone give 8.
            Reopen(ds);
            ds.first();
            ds.edit();
            for (int i = 0; i < DoneFields().size(); ++i)
                ds.setValue(DoneFields()[i], totals[i]);
            ds.post();
            guard.commit();
        } catch (...) {
            failed = true;
        }
    }
    if (failed) {
        dayCommandFailed(focusedId);
        return;
    }
    PostMessage(this, WM_REQUERYSCHEDULE);
    PostMessage(this, WM_CHECKSPLITTOTALS);
    tvJobFocusedRecordChanged();
    tvJob->setFocus(Qt::OtherFocusReason);
}
