#pragma once
// The main window with its schedule, rights, grid look and grid editing wired,
// on the sample program folder: the common ground of the grid editing and grid
// menu tests.
#include "app/MainFrm.h"
#include "app/MainFrmGridEditing.h"
#include "app/MainFrmGridPaint.h"
#include "app/MainFrmRights.h"
#include "app/MainFrmSchedule.h"
#include "common/ProgramGlobals.h"
#include "datastore/SampleProgramFolder.h"
#include "platform/grid/BandedGridView.h"
#include "tests/app/MainWindowBranchesSupport.h"

#include <QApplication>
#include <QDate>
#include <QTest>
#include <functional>

namespace branches_test {

class GridEditingWindowFixture : public MainWindowFixture {
protected:
    void SetUp() override
    {
        MainWindowFixture::SetUp();
        SetPrompter(&prompter);
        InstallScheduleWiring(DefaultMainWindowHooks());
        InstallRightsWiring(DefaultMainWindowHooks());
        InstallGridPaintWiring(DefaultMainWindowHooks());
        InstallGridEditingWiring(DefaultMainWindowHooks());
    }
    void TearDown() override
    {
        MainWindowFixture::TearDown();
        SetPrompter(nullptr);
    }
    // Starts the window on the sample (written once); board: the sample
    // branch becomes warehouse "None". The window is made active, as the
    // keyboard's shortcuts need.
    TfrmMain &startGridWindow(const std::function<void(TfrmMain &)> &setRights, bool board = false)
    {
        if (!sampleWritten)
            sample = WriteSampleProgramFolder(folders.programFolder(), QDate::currentDate());
        sampleWritten = true;
        if (board) {
            auto c = OpenSqlite(sample.branchListPath);
            c->execute("UPDATE Branches SET Warehouse='None'");
        }
        TfrmMain &w = startWindow(1400, 700, setRights);
        w.activateWindow();
        QApplication::setActiveWindow(&w);
        Drain();
        return w;
    }
    TMainSchedule &schedule() { return *ScheduleOf(*window); }
    TMainGridEditing &editing() { return *GridEditingOf(*window); }
    Dataset &list() { return *schedule().session.adsSchedHeader; }
    BandedGridView &tv() { return *schedule().tvJob; }
    // The first job of the list.
    qint64 firstJob()
    {
        list().first();
        return schedule().FocusedJobId();
    }
    // Focuses the job's cell of the column (shown first); false when it cannot be shown.
    bool focusCell(qint64 id, const char *columnName)
    {
        const int column = schedule().layoutJob.columnOf(QString::fromLatin1(columnName));
        if (column >= 0)
            schedule().layoutJob.setColumnVisible(column, true);
        const int vrow = tv().visibleRowOfSource(list().rowOfId(id));
        if (column < 0 || vrow < 0 || !schedule().layoutJob.isColumnShown(column))
            return false;
        tv().setFocusedVisibleRow(vrow);
        tv().setFocusedColumn(column);
        return tv().focusedSourceRow() == list().rowOfId(id) && tv().focusedColumn() == column;
    }
    // Types into the cell and presses Enter; answers whether the editor closed.
    bool typeAndEnter(qint64 id, const char *columnName, const QString &text)
    {
        if (!focusCell(id, columnName))
            return false;
        tv().setFocus();
        if (!tv().startEditing(text) || !tv().activeEditor())
            return false;
        QTest::keyClick(tv().activeEditor()->widget(), Qt::Key_Return);
        Drain();
        return !tv().isEditing();
    }
    bool sampleWritten = false;
};

} // namespace branches_test
