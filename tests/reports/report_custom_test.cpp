// The custom period report chooser, offscreen: saving and retrieving CPR
// files through the file questions, the Include boxes, Done with unsaved
// changes, and the window kept for the run.

#include "reports/ReportCustomFrm.h"

#include "platform/HeaderStrip.h"
#include "reports/ReportColumns.h"
#include "tests/reports/ReportColumnsSupport.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

namespace {

// Each test gets the CPR folder fixture, with its queued prompter answers and hooked folder and
// file. Destruction frees the kept chooser window, so no test sees another's window.
struct Chooser : CprFolderFixture {
    ~Chooser() { FreeReportCustom(); }

    // Looks up a check box by object name. A missing box fails the test with that name, and null
    // is returned.
    static QCheckBox *box(QWidget *dlg, const char *name)
    {
        auto *b = dlg->findChild<QCheckBox *>(QString::fromLatin1(name));
        EXPECT_NE(b, nullptr) << name;
        return b;
    }
    // Clicks 8 pixels in from the left edge at half the height, so the click lands at the box's
    // left end whatever its width.
    static void click(QWidget *w) { QTest::mouseClick(w, Qt::LeftButton, {}, QPoint(8, w->height() / 2)); }
    // Queues an accepted answer to the next file question. The prompter hands out its queued
    // answers in order, and an entry of false with an empty path stands for a cancelled question.
    void chooseFile(const QString &path) { prompter.files.push_back({true, path}); }
    // Returns an empty array when the file cannot be opened, so a missing file shows up as a
    // failed contains or count.
    QByteArray read(const QString &path) const
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
};

} // namespace

TEST(ReportCustomChooser, DesignCaptionsAndTitles)
{
    Chooser c;
    // All three titles set to false give the alternate captions checked below ("Loose", "City",
    // "Load Date"). The default CprTitles gives the usual ones.
    TfrmReportCustom dlg(CprTitles{false, false, false});
    EXPECT_EQ(dlg.objectName(), "frmReportCustom");
    EXPECT_EQ(dlg.windowTitle(), "Custom Reports");
    EXPECT_EQ(dlg.captionText(), "Custom period report manager");
    EXPECT_EQ(dlg.size(), QSize(588, 706));
    EXPECT_EQ(dlg.parent(), nullptr);
    EXPECT_EQ(Chooser::box(&dlg, "chkProjectPickTicketNumber")->text(), "Loose");
    EXPECT_EQ(Chooser::box(&dlg, "chkOtherShipVia")->text(), "City");
    EXPECT_EQ(Chooser::box(&dlg, "chkOtherFabDate")->text(), "Load Date");
    EXPECT_EQ(Chooser::box(&dlg, "chkIncludeOutlets")->text(), "Include Outlet");
    EXPECT_EQ(Chooser::box(&dlg, "chkWeldedCombinedFabEff")->text(), "Fab Efficiency");
    EXPECT_EQ(Chooser::box(&dlg, "chkNippleActualHours")->text(), "Actual Hours");
    EXPECT_EQ(dlg.findChild<QCheckBox *>("chkOutletsMen"), nullptr);
    // "&&" is how a group box shows a single "&".
    auto *group = dlg.findChild<QGroupBox *>("grbLineCombined");
    ASSERT_NE(group, nullptr);
    EXPECT_EQ(group->title(), "Combined Line && Nipple");
    EXPECT_EQ(dlg.findChild<QGroupBox *>("grbHanger")->title(), "Hangers");
    // Every box starts checked; no file is named.
    EXPECT_EQ(dlg.settingValues(), AllChecked());
    // Each check box is one setting, so the box count must match the setting count.
    EXPECT_EQ(dlg.findChildren<QCheckBox *>().size(), kCprSettingCount);
    EXPECT_EQ(dlg.lblCPRfile->text(), "NONE");
    EXPECT_EQ(c.hookFile, "NONE");
    EXPECT_FALSE(dlg.CprChangesPending);

    TfrmReportCustom titled(CprTitles{});
    EXPECT_EQ(Chooser::box(&titled, "chkProjectPickTicketNumber")->text(), "Pick Ticket Number");
    EXPECT_EQ(Chooser::box(&titled, "chkOtherShipVia")->text(), "Ship Via");
    EXPECT_EQ(Chooser::box(&titled, "chkOtherFabDate")->text(), "Fab Date");
    titled.show();
    QCoreApplication::processEvents();
    // Saves a picture of the titled dialog next to the test program, to be looked at.
    titled.grab().save(QCoreApplication::applicationDirPath() + "/report_custom_chooser.png");
}

// A save replaces the chosen name's extension with ".CPR" and hooks that file. The custom column
// build (set 2) then reads it: 81 columns with every box checked, and 80 once Priority is
// unchecked.
TEST(ReportCustomChooser, SaveWritesTheCprTwinAndTheCustomBuildReadsIt)
{
    Chooser c;
    TfrmReportCustom dlg(CprTitles{});
    dlg.show();
    c.chooseFile(c.folder + "Week.txt");
    Chooser::click(dlg.btnSave);
    ASSERT_EQ(c.prompter.fileQuestions.size(), 1);
    const FileQuestion &q = c.prompter.fileQuestions[0];
    EXPECT_EQ(q.kind, FileQuestionKind::SaveFile);
    EXPECT_EQ(q.filter, "CPR Files|*.CPR");
    EXPECT_EQ(q.folder, c.folder);
    EXPECT_EQ(q.fileName, "");
    const QString path = c.folder + "Week.CPR";
    EXPECT_EQ(c.hookFolder, c.folder);
    EXPECT_EQ(c.hookFile, "Week.CPR");
    EXPECT_EQ(dlg.lblCPRfile->text(), path);
    EXPECT_EQ(c.prompter.lastCaption(), "File Created");
    EXPECT_EQ(c.prompter.lastText(),
              "The file: \r\n" + path + "\r\nhas been created that contains the current settings.");
    EXPECT_FALSE(QFileInfo::exists(c.folder + "Week.txt"));
    // All boxes start checked, so the saved file holds 90 lines reading "True".
    EXPECT_EQ(c.read(path).count("True"), 90);

    ReportColumnTable table;
    ReportColumnInput in;
    ASSERT_TRUE(DefineReportColumns(table, 2, in));
    EXPECT_EQ(table.ColumnCount, 81);

    // Saving again proposes the name; the existing file is only replaced on Yes.
    Chooser::click(Chooser::box(&dlg, "chkProjectPriority"));
    EXPECT_TRUE(dlg.CprChangesPending);
    // Choosing "Week" without an extension still targets Week.CPR. The second question proposes
    // the hooked file's name, and an existing file brings a Yes/No overwrite question.
    c.chooseFile(c.folder + "Week");
    // No keeps the old file, which still reads Priority as True, and keeps the changes pending.
    c.prompter.answers.push_back(IDNO);
    Chooser::click(dlg.btnSave);
    EXPECT_EQ(c.prompter.fileQuestions.last().fileName, "Week.CPR");
    EXPECT_EQ(c.prompter.lastCaption(), "Overwrite?");
    EXPECT_EQ(c.prompter.lastText(), "File: " + path + " already exists.\r\nReplace with current settings?");
    EXPECT_EQ(c.prompter.boxes.last().flags & (MB_YESNO | MB_ICONQUESTION), unsigned(MB_YESNO | MB_ICONQUESTION));
    EXPECT_TRUE(c.read(path).contains("F Priority: True"));
    EXPECT_TRUE(dlg.CprChangesPending);

    c.chooseFile(c.folder + "Week.CPR");
    // Yes replaces the file, clears the pending flag, and drops Priority from the next custom
    // column build.
    c.prompter.answers.push_back(IDYES);
    Chooser::click(dlg.btnSave);
    EXPECT_TRUE(c.read(path).contains("F Priority: False"));
    EXPECT_EQ(c.prompter.lastCaption(), "File Created");
    EXPECT_FALSE(dlg.CprChangesPending);
    ASSERT_TRUE(DefineReportColumns(table, 2, in));
    EXPECT_EQ(table.ColumnCount, 80);
    EXPECT_FALSE(table.ColumnField.contains("Priority"));

    // A cancelled question changes nothing.
    const int boxes = c.prompter.boxes.size();
    // A cancelled save and a cancelled retrieve show no message box and leave the hooked folder
    // and file as they were.
    c.prompter.files.push_back({false, QString()});
    Chooser::click(dlg.btnSave);
    c.prompter.files.push_back({false, QString()});
    Chooser::click(dlg.btnRetrieve);
    EXPECT_EQ(c.prompter.boxes.size(), boxes);
    EXPECT_EQ(c.hookFile, "Week.CPR");
    EXPECT_EQ(c.hookFolder, c.folder);

    // A failed write says so and keeps the old file and the pending changes.
    Chooser::click(Chooser::box(&dlg, "chkProjectJobNumber"));
    CprWriteLineHook = [](int line) { return line < 5; };
    c.chooseFile(path);
    c.prompter.answers.push_back(IDYES);
    Chooser::click(dlg.btnSave);
    CprWriteLineHook = nullptr;
    EXPECT_EQ(c.prompter.lastCaption(), "File Error");
    EXPECT_EQ(c.prompter.lastText(), "The file: \r\n" + path + "\r\nwas not able to be successfully created.");
    EXPECT_TRUE(c.read(path).contains("F JobNumber: True"));
    EXPECT_TRUE(dlg.CprChangesPending);
}

TEST(ReportCustomChooser, IncludeBoxesEnableTheirItemsAndDoneAsksAboutChanges)
{
    Chooser c;
    TfrmReportCustom dlg(CprTitles{});
    dlg.show();
    QCheckBox *include = Chooser::box(&dlg, "chkIncludeLine");
    // Unchecking an Include box disables that group's items but leaves them checked. Other groups
    // stay enabled, and the change marks settings pending.
    Chooser::click(include);
    EXPECT_FALSE(include->isChecked());
    for (const char *item : {"chkLineOperations", "chkLinePieces", "chkLineToDo", "chkLineDone", "chkLineHours",
                             "chkLineActualHours", "chkLineFabEff", "chkLineMen"}) {
        EXPECT_FALSE(Chooser::box(&dlg, item)->isEnabled()) << item;
        EXPECT_TRUE(Chooser::box(&dlg, item)->isChecked()) << item;
    }
    EXPECT_TRUE(Chooser::box(&dlg, "chkNippleOperations")->isEnabled());
    EXPECT_TRUE(Chooser::box(&dlg, "chkProjectJobNumber")->isEnabled());
    EXPECT_TRUE(dlg.CprChangesPending);

    // Done, and the close image, ask first; No keeps the window.
    c.prompter.answers = {IDNO, IDNO};
    Chooser::click(dlg.btnDone);
    dlg.closeImage()->click();
    QCoreApplication::processEvents();
    EXPECT_TRUE(dlg.isVisible());
    ASSERT_EQ(c.prompter.boxes.size(), 2);
    EXPECT_EQ(c.prompter.lastCaption(), "Changes not saved");
    EXPECT_EQ(c.prompter.lastText(), "Changes have been made and not saved to a file\r\nOK to abandon changes");
    // Yes abandons the changes, hides the dialog and sets its modal result to mrOk.
    c.prompter.answers = {IDYES};
    Chooser::click(dlg.btnDone);
    QCoreApplication::processEvents();
    EXPECT_FALSE(dlg.isVisible());
    EXPECT_EQ(dlg.modalResult(), mrOk);

    // Checking Include again re-enables the group's items.
    Chooser::click(include);
    EXPECT_TRUE(Chooser::box(&dlg, "chkLineMen")->isEnabled());
}

TEST(ReportCustomChooser, RetrieveSetsTheBoxesFromTheFile)
{
    Chooser c;
    // The file turns the Line group off, LineDone and JobNumber off, and Hanger on. It has no line
    // for HangerDone, so that box keeps its current state.
    c.useLines("Week.CPR", {"G Line: False", "F LineDone: False", "F LineMen: True", "F JobNumber: False",
                            "G Hanger: True"});
    // useLines hooks the file it writes. Resetting the hook to "NONE" makes the dialog open
    // without reading it.
    c.hookFile = "NONE";
    TfrmReportCustom dlg(CprTitles{});
    dlg.show();
    // HangerDone and Include Hanger are unchecked first, so the retrieve must both overwrite and
    // leave pending changes.
    Chooser::click(Chooser::box(&dlg, "chkHangerDone"));   // a change, then a full read
    Chooser::click(Chooser::box(&dlg, "chkIncludeHanger"));
    c.chooseFile(c.folder + "Week.CPR");
    Chooser::click(dlg.btnRetrieve);
    EXPECT_EQ(c.prompter.fileQuestions.last().kind, FileQuestionKind::OpenFile);
    EXPECT_EQ(c.prompter.fileQuestions.last().filter, "CPR Files|*.CPR");
    // A good read shows no message box.
    EXPECT_TRUE(c.prompter.boxes.isEmpty());
    EXPECT_EQ(c.hookFile, "Week.CPR");
    EXPECT_FALSE(Chooser::box(&dlg, "chkIncludeLine")->isChecked());
    EXPECT_FALSE(Chooser::box(&dlg, "chkLineOperations")->isEnabled());
    // A group turned off by the file stays checked item by item, only disabled, just as when the
    // box is clicked.
    EXPECT_TRUE(Chooser::box(&dlg, "chkLineOperations")->isChecked());
    EXPECT_FALSE(Chooser::box(&dlg, "chkLineDone")->isChecked());
    EXPECT_FALSE(Chooser::box(&dlg, "chkProjectJobNumber")->isChecked());
    EXPECT_TRUE(Chooser::box(&dlg, "chkIncludeHanger")->isChecked());
    EXPECT_TRUE(Chooser::box(&dlg, "chkHangerOperations")->isEnabled());
    EXPECT_FALSE(Chooser::box(&dlg, "chkHangerDone")->isChecked());   // its line is missing: kept
    // A successful retrieve clears the pending flag.
    EXPECT_FALSE(dlg.CprChangesPending);

    // A name whose ".CPR" twin is missing.
    c.chooseFile(c.folder + "Month.txt");
    Chooser::click(dlg.btnRetrieve);
    EXPECT_EQ(c.hookFile, "NONE");
    EXPECT_EQ(dlg.lblCPRfile->text(), "NONE");
    EXPECT_EQ(c.prompter.lastCaption(), "File Not Found");
    EXPECT_EQ(c.prompter.lastText(), "Could not open file " + c.folder + "NONE");

    // The first-line messages leave the boxes alone.
    const struct {
        const char *first, *text, *caption;
    } cases[] = {{"  ", "There appears to be no data in this file", "Error reading file"},
                 {"Report", "This appears to be not be a Custom Period Report settings file", "Invalid file"}};
    for (const auto &m : cases) {
        c.useLines("Bad.CPR", {"F JobNumber: True"}, QString::fromLatin1(m.first));
        c.chooseFile(c.folder + "Bad.CPR");
        Chooser::click(dlg.btnRetrieve);
        EXPECT_EQ(c.prompter.lastText(), m.text);
        EXPECT_EQ(c.prompter.lastCaption(), m.caption);
        // JobNumber was left unchecked by the earlier retrieve. It stays so even though each bad
        // file says True, so no setting is read past a rejected first line.
        EXPECT_FALSE(Chooser::box(&dlg, "chkProjectJobNumber")->isChecked());
    }
}

TEST(ReportCustomChooser, KeptForTheRunAndTheFileReadOnlyOnce)
{
    Chooser c;
    // The chooser reads the hooked Week.CPR when it is first shown.
    c.useLines("Week.CPR", {"F JobNumber: False"});
    QVector<bool> seen;
    {
        QWidget report;
        report.resize(819, 693);
        report.show();
        // ShowReportCustom runs a modal loop. The zero-delay timer runs this check inside it: it
        // changes Priority, answers Yes to the unsaved-changes question and presses Done.
        QTimer::singleShot(0, [&] {
            ASSERT_TRUE(frmReportCustom);
            EXPECT_TRUE(frmReportCustom->isVisible());
            EXPECT_EQ(frmReportCustom->lblCPRfile->text(), c.folder + "Week.CPR");
            Chooser::click(Chooser::box(frmReportCustom, "chkProjectPriority"));
            c.prompter.answers.push_back(IDYES);
            Chooser::click(frmReportCustom->btnDone);
        });
        EXPECT_EQ(ShowReportCustom(&report, CprTitles{}), mrOk);
    }
    // The window outlives the report widget and is not its child, so it survives for the run.
    ASSERT_TRUE(frmReportCustom);
    EXPECT_EQ(frmReportCustom->parent(), nullptr);
    // The file changes meanwhile: the second opening shows the boxes as left.
    c.useLines("Week.CPR", {"F JobNumber: True", "F Priority: True"});
    QWidget other;
    other.show();
    // The second showing only records the boxes and ends its loop by setting mrOk.
    QTimer::singleShot(0, [&] {
        seen = frmReportCustom->settingValues();
        frmReportCustom->setModalResult(mrOk);
    });
    EXPECT_EQ(ShowReportCustom(&other, CprTitles{}), mrOk);
    QVector<bool> expected = AllChecked();
    // Index 0 and index 7 of settingValues are the JobNumber and Priority settings, as the two
    // fields named here.
    expected[0] = false;   // JobNumber from the file
    expected[7] = false;   // Priority as the user left it
    EXPECT_EQ(seen, expected);
    // FreeReportCustom destroys the kept window and clears the global pointer.
    FreeReportCustom();
    EXPECT_FALSE(frmReportCustom);
}
