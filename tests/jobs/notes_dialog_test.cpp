// The notes dialog over a job row of its own: the printed pieces of a line,
// the printout read back from its PDF and from the canvas's recording, and
// the dialog's editing, saving, placement and refusals.
#include "jobs/NoteFrm.h"

#include "common/ProgramGlobals.h"
#include "common/SystemInfo.h"
#include "platform/db/Connection.h"
#include "platform/db/Dataset.h"
#include "platform/db/DbError.h"
#include "common/ReportMargins.h"
#include "tests/support/PdfLayout.h"
#include "tests/support/PdfTools.h"
#include "tests/support/RecordingPrompter.h"
#include "tests/support/TestConnections.h"
#include "tests/support/TestFolders.h"

#include <QApplication>
#include <QDir>
#include <QProcess>
#include <QFontInfo>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPrinterInfo>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>
#include <memory>

namespace {

// Joins the copies with the separator and none after the last, so Repeat("abcd", 30) is 30*4 + 29
// = 149 characters and Repeat("Sleeves", 14) is 14*7 + 13 = 111.
QString Repeat(const QString &word, int times, const QString &separator = " ")
{
    QStringList parts;
    for (int i = 0; i < times; ++i)
        parts << word;
    return parts.join(separator);
}

// Each test gets its own SQLite file in the test data folder with a fresh JobHeader table, a
// Dataset over all its rows positioned on one job, and a dialog over that dataset; the tests read
// prompter.boxes after the dialog's actions to see what it showed.
class NotesDialogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        conn = std::make_unique<Connection>();
        conn->open(SqliteConnectionSettings(folders.dataFolder() + "job.qsd"));
        // AUTOINCREMENT gives each addJob a new ID, so a row deleted in one test step is never
        // reused by a row added later.
        conn->execute("CREATE TABLE JobHeader (ID INTEGER PRIMARY KEY AUTOINCREMENT, JobNumber TEXT, Notes TEXT)");
    }
    qint64 addJob(const QVariant &notes)
    {
        // The row's JobNumber is always 'J-7'; the job number the dialog prints comes from
        // NotesJobTexts instead, and the notes value is bound as given, including a null QVariant.
        return conn->insertReturningId("INSERT INTO JobHeader (JobNumber, Notes) VALUES ('J-7', ?)", {notes});
    }
    Dataset &openJobs(qint64 id)
    {
        // Replacing jobs destroys the previous dataset, so any dialog built on it must be reset
        // first (see the loops below).
        jobs = std::make_unique<Dataset>();
        jobs->setConnection(conn.get());
        jobs->setSql("SELECT * FROM JobHeader ORDER BY ID");
        jobs->open();
        // EXPECT rather than ASSERT because the function returns a reference; a failed locate is
        // recorded and the test goes on.
        EXPECT_TRUE(jobs->locateId(id));
        return *jobs;
    }
    TfrmNotes &dialog(const QVariant &notes, const QString &jobNumber = "4711")
    {
        const qint64 id = addJob(notes);
        // The dialog is handed the dataset already positioned on the new row, plus the job number,
        // project name and company name that the printed header shows.
        notesDialog = std::make_unique<TfrmNotes>(nullptr, openJobs(id),
                                                  NotesJobTexts{jobNumber, "Riverside Plant", "Acme Pipe"});
        return *notesDialog;
    }
    // Reads the column straight from the database, past the dataset, so it shows only what has
    // been posted.
    QVariant stored(qint64 id) { return conn->scalar("SELECT Notes FROM JobHeader WHERE ID=?", {id}); }
    // The body texts of a recorded printout, with their pages and lines.
    struct Printed {
        QString text;
        int page;
        double y;
    };
    // Runs the report into the canvas's recording and keeps only the Courier New texts, the body's
    // font, so header and footer texts drop out; blank lines leave no text and show only as gaps
    // in y.
    QVector<Printed> body(TfrmNotes &d)
    {
        EXPECT_EQ(d.RunNotesReport(TfrmNotes::NotesDestination::Recording), ReportRunResult::Done);
        QVector<Printed> out;
        for (const ReportOp &op : d.ReportSystem1.recording())
            if (op.kind == ReportOp::Text && op.fontName == "Courier New")
                out.push_back({op.text, op.page, op.y});
        return out;
    }

    TestFolders folders;
    RecordingPrompter prompter;
    std::unique_ptr<Connection> conn;
    std::unique_ptr<Dataset> jobs;
    std::unique_ptr<TfrmNotes> notesDialog;
};

} // namespace

// The rules checked for every case: the pieces join back to the line, every piece but the last is
// at most 76 characters and the last at most 75. For the 149-character words line, the last blank
// within the first 76 characters is at index 74, giving a 75-character piece ending in that blank
// and a 74-character rest.
TEST(NotesPrintPieces, LongLinesAreCutAtTheLastBlankWithin76Characters)
{
    const QString words = Repeat("abcd", 30);   // 149 characters, a blank every fifth
    const QString run200 = QString(200, 'x');
    const QString exactly75 = QString(74, 'a') + "b";
    // 76 characters, one over 75, so it is cut after the blank at index 70: 71 characters, then
    // "bbbbb".
    const QString exactly76 = QString(70, 'a') + " bbbbb";
    // The only blank is at index 75, so the cut falls after it and leaves an empty last piece.
    const QString blankAt76 = QString(75, 'a') + " ";
    struct Case {
        QString line;
        QStringList pieces;
    };
    const Case cases[] = {
        {"", {""}},
        {"short line", {"short line"}},
        {words, {Repeat("abcd", 15) + " ", Repeat("abcd", 15)}},
        {run200, {QString(76, 'x'), QString(76, 'x'), QString(48, 'x')}},   // no blank: cut at 76
        {exactly75, {exactly75}},
        {exactly76, {QString(70, 'a') + " ", "bbbbb"}},
        {blankAt76, {blankAt76, ""}},
    };
    // An empty line still yields one empty piece, so a blank line of notes keeps its place.
    for (const Case &c : cases) {
        const QStringList pieces = NotesPrintPieces(c.line);
        EXPECT_EQ(pieces, c.pieces) << c.line.toStdString();
        EXPECT_EQ(pieces.join(QString()), c.line);
        for (int i = 0; i + 1 < pieces.size(); ++i)
            EXPECT_LE(pieces[i].size(), 76);
        EXPECT_LE(pieces.last().size(), 75);
    }
}

// The recording holds only non-blank pieces, so the blank lines are rebuilt from the vertical gaps
// between consecutive texts.
TEST_F(NotesDialogTest, TheBodyPrintsEachLineInItsPiecesAndKeepsBlankLines)
{
    const QString run200 = QString(200, 'x');
    const QString exactly75 = QString(75, 'y');
    const QString exactly76 = QString(70, 'z') + " zzzzz";
    struct Case {
        const char *what;
        QString notes;
        QStringList lines;   // printed lines, "" for a blank line
    };
    const Case cases[] = {
        {"words", Repeat("word", 20), {Repeat("word", 15) + " ", Repeat("word", 5)}},
        {"a run without blanks", run200, {QString(76, 'x'), QString(76, 'x'), QString(48, 'x')}},
        {"exactly 75", exactly75, {exactly75}},
        {"exactly 76", exactly76, {QString(70, 'z') + " ", "zzzzz"}},
        {"blank lines kept", "one\r\n\r\ntwo", {"one", "", "two"}},
        {"LF-only text", "first\nsecond", {"first", "second"}},
    };
    for (const Case &c : cases) {
        TfrmNotes &d = dialog(c.notes);
        const QVector<Printed> printed = body(d);
        QStringList got;
        // lineHeight() is taken with the body's font, Courier New 12 bold, as the unit of the
        // gaps.
        d.ReportSystem1.setFont("Courier New", 12);
        d.ReportSystem1.setBold(true);
        double y = 0;
        bool firstLine = true;
        for (const Printed &p : printed) {
            // The gap to the previous text shows the blank lines.
            if (!firstLine) {
                // A gap of one line height means no blank line; for "one\r\n\r\ntwo" the texts are
                // two heights apart, giving one empty line. lround absorbs small rounding in y.
                const int gaps = int(std::lround((p.y - y) / d.ReportSystem1.lineHeight())) - 1;
                for (int i = 0; i < gaps; ++i)
                    got << QString();
            }
            got << p.text;
            y = p.y;
            firstLine = false;
        }
        EXPECT_EQ(got, c.lines) << c.what;
        // Reset before the next dialog() call replaces jobs, so no dialog outlives the dataset it
        // was built on.
        notesDialog.reset();
    }
}

TEST_F(NotesDialogTest, ThePdfReadsWithItsHeaderContinuationAndFooter)
{
    // These globals reach the footer, which the page-1 check reads as "Page 1", the title, "3.1.14
    // Beta".
    ProgramVersion = "3.1.14";
    BetaSuffix = " Beta";
    QStringList lines;
    // 80 lines are enough to spill onto a second page, so the continuation heading and the second
    // footer can be checked.
    for (int i = 1; i <= 80; ++i)
        lines << QStringLiteral("Line %1 of the notes").arg(i);
    TfrmNotes &d = dialog(lines.join("\r\n"));
    const QString file = folders.root() + "notes.pdf";
    ASSERT_EQ(d.RunNotesReport(TfrmNotes::NotesDestination::PdfFile, file), ReportRunResult::Done);
    EXPECT_EQ(pdf_tools::InfoValue(pdf_tools::Info(file), "Pages"), "2");
    // 612 x 792 points is the US Letter size.
    EXPECT_TRUE(pdf_tools::InfoValue(pdf_tools::Info(file), "Page size").startsWith("612 x 792 pts"));

    const QString page1 = pdf_tools::PageText(file, 1);
    EXPECT_TRUE(page1.contains(QRegularExpression("Job # +4711"))) << page1.toStdString();
    EXPECT_TRUE(page1.contains(QRegularExpression("Project Name +Company Name"))) << page1.toStdString();
    EXPECT_TRUE(page1.contains(QRegularExpression("Riverside Plant +Acme Pipe"))) << page1.toStdString();
    EXPECT_TRUE(page1.contains(QRegularExpression("^ *Note *$", QRegularExpression::MultilineOption)));
    EXPECT_FALSE(page1.contains("(continued)"));
    EXPECT_TRUE(page1.contains("Line 1 of the notes"));
    EXPECT_TRUE(page1.contains(QRegularExpression("Page 1 +" + AppTitle + " 3\\.1\\.14 Beta")))
        << page1.toStdString();
    const QString page2 = pdf_tools::PageText(file, 2);
    EXPECT_TRUE(page2.contains(QRegularExpression("Note +\\(continued\\)"))) << page2.toStdString();
    EXPECT_TRUE(page2.contains("Line 80 of the notes"));
    EXPECT_TRUE(page2.contains("Page 2"));
    // Every line once, in order, over both pages.
    const QString all = page1 + page2;
    int at = 0;
    for (const QString &l : lines) {
        // Each search starts one past the previous find, so a missing line or one out of order
        // fails; the \b keeps a match from ending inside a longer word.
        const int found = int(all.indexOf(QRegularExpression(QRegularExpression::escape(l) + "\\b"), at));
        ASSERT_GE(found, 0) << l.toStdString();
        at = found + 1;
    }
    // The fonts are the Liberation faces, embedded.
    const QString fonts = pdf_tools::Fonts(file);
    EXPECT_TRUE(fonts.contains("LiberationMono-Bold")) << fonts.toStdString();
    EXPECT_TRUE(fonts.contains("LiberationSans")) << fonts.toStdString();

    // The continuation page goes on in the body's font.
    ASSERT_EQ(d.RunNotesReport(TfrmNotes::NotesDestination::Recording), ReportRunResult::Done);
    for (const ReportOp &op : d.ReportSystem1.recording())
        if (op.kind == ReportOp::Text && op.text.startsWith("Line ")) {
            EXPECT_EQ(op.fontName, "Courier New");
            EXPECT_EQ(op.fontSize, 12);
            EXPECT_TRUE(op.bold);
        }
    // Two pages again, matching the PDF run, so the counter starts over for each run.
    EXPECT_EQ(d.PageCounter, 2);
    QStringList notesHeadings;
    for (const ReportOp &op : d.ReportSystem1.recording())
        if (op.kind == ReportOp::Text && op.text.startsWith("Note"))
            notesHeadings << QString::number(op.page) + ":" + op.text;
    EXPECT_EQ(notesHeadings, QStringList({"1:Note", "2:Note  (continued)"}));

    // The preview runs the report again by itself (each repaint, its print):
    // page 1 of such a run is no continuation either.
    for (int run = 0; run < 2; ++run) {
        // runToRecording bypasses RunNotesReport, as the preview's own repaints do; running it
        // twice shows no state carries from one run to the next and page 1 still reads just
        // "Note".
        ASSERT_EQ(d.ReportSystem1.runToRecording(), ReportRunResult::Done);
        QStringList again;
        for (const ReportOp &op : d.ReportSystem1.recording())
            if (op.kind == ReportOp::Text && op.text.startsWith("Note"))
                again << QString::number(op.page) + ":" + op.text;
        EXPECT_EQ(again, QStringList({"1:Note", "2:Note  (continued)"})) << "run " << run;
    }
}

// Read as the user sees it: long names, long lines of notes over pages; no
// word on another, none outside the margins.
TEST_F(NotesDialogTest, TheLayoutReadsCleanly)
{
    ProgramVersion = "3.1.14";
    QStringList lines;
    for (int i = 1; i <= 70; ++i)
        lines << (i % 3 ? Repeat(QStringLiteral("Sleeves"), 14)
                        : QStringLiteral("Call the foreman one hour before arrival, line %1").arg(i));
    const qint64 id = addJob(lines.join("\r\n"));
    TfrmNotes d(nullptr, openJobs(id),
                NotesJobTexts{"4711-2026-EAST", "Saint Bartholomew Regional Medical Center East Wing Addition",
                              "Northline Fire Protection and Sprinkler Contractors Incorporated"});
    const QString file = folders.root() + "notes-layout.pdf";
    ASSERT_EQ(d.RunNotesReport(TfrmNotes::NotesDestination::PdfFile, file), ReportRunResult::Done);
    EXPECT_GE(pdf_tools::InfoValue(pdf_tools::Info(file), "Pages").toInt(), 2);
    // The bottom margin is kept in tenths and divided by 10 here; the left margin is the report's
    // own constant.
    const QStringList problems =
        pdf_layout::LayoutProblems(file, {ReportLeftMargin, 0.5, 0.5, ReportBottomMarginTenths / 10.0});
    EXPECT_TRUE(problems.isEmpty()) << problems.size() << " faults, first:\n"
                                    << problems.mid(0, 12).join('\n').toStdString();
    // Renders page 1 at 60 dpi to a PNG in the working folder for a person to look at; the result
    // is not checked.
    QProcess p;
    p.start("pdftoppm", {"-png", "-r", "60", "-f", "1", "-l", "1", "-singlefile", file,
                         QDir::currentPath() + "/layout-notes"});
    p.waitForFinished(60000);
}

TEST_F(NotesDialogTest, EmptyNotesAndNoJobNumberPrintTheHeaderAndFooterOnly)
{
    // A null Notes value and an empty job number.
    TfrmNotes &d = dialog(QVariant(), QString());
    const QString file = folders.root() + "empty.pdf";
    ASSERT_EQ(d.RunNotesReport(TfrmNotes::NotesDestination::PdfFile, file), ReportRunResult::Done);
    const QString text = pdf_tools::LayoutText(file);
    EXPECT_EQ(pdf_tools::InfoValue(pdf_tools::Info(file), "Pages"), "1");
    // With no job number the "Job #" label is left out altogether, while the rest of the header
    // and the footer still print.
    EXPECT_FALSE(text.contains("Job #")) << text.toStdString();
    EXPECT_TRUE(text.contains("Project Name"));
    EXPECT_TRUE(text.contains("Page 1"));
    EXPECT_TRUE(body(d).isEmpty()) << "no body text";
}

TEST_F(NotesDialogTest, PrintWithoutAPrinterSaysSoAndChangesNothing)
{
    // Only meaningful without a default printer; elsewhere printing would actually reach it.
    if (!QPrinterInfo::defaultPrinter().isNull())
        GTEST_SKIP() << "this machine has a default printer";
    TfrmNotes &d = dialog("some notes");
    d.btnPrintClick();
    ASSERT_EQ(prompter.boxes.size(), 1);
    EXPECT_EQ(prompter.lastText(), "There was a problem trying to access the default printer.");
    EXPECT_EQ(prompter.lastCaption(), "PRINTER ERROR");
    // The failed print leaves NotesChanged as it was.
    EXPECT_FALSE(d.NotesChanged);
}

TEST_F(NotesDialogTest, EditingWritesTheRowWithCrLfAndLeavingPostsIt)
{
    TfrmNotes &d = dialog("old line");
    const qint64 id = d.JobId;
    EXPECT_EQ(d.MemoNotes->toPlainText(), "old line");
    EXPECT_FALSE(d.NotesChanged);
    // Shown and made active so key clicks reach the memo and the caret is placed as on opening.
    d.show();
    QApplication::setActiveWindow(&d);
    QApplication::processEvents();
    // The end of the notes in view: the caret after the last character.
    EXPECT_EQ(d.MemoNotes->textCursor().position(), 8);
    QTest::keyClick(d.MemoNotes, Qt::Key_Return);
    QTest::keyClicks(d.MemoNotes, "new line");
    EXPECT_TRUE(d.NotesChanged);
    EXPECT_TRUE(jobs->isEditing());
    // The memo shows bare LF line breaks while the row receives CR LF.
    EXPECT_EQ(jobs->value("Notes").toString(), "old line\r\nnew line");
    // Undo and redo.
    QTest::keyClick(d.MemoNotes, Qt::Key_Z, Qt::ControlModifier);
    // Only checked as different: whatever Ctrl Z undoes, Ctrl Shift Z must bring back the full
    // text.
    EXPECT_NE(d.MemoNotes->toPlainText(), "old line\nnew line");
    QTest::keyClick(d.MemoNotes, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(d.MemoNotes->toPlainText(), "old line\nnew line");
    // Esc forgets the change and keeps the dialog open.
    QTest::keyClick(d.MemoNotes, Qt::Key_Escape);
    // Esc clears NotesChanged but leaves the typed text in the row, which leaving the dialog then
    // posts.
    EXPECT_FALSE(d.NotesChanged);
    EXPECT_TRUE(d.isVisible());
    // Leaving the dialog posts the row.
    d.FormDeactivate();
    EXPECT_FALSE(jobs->isEditing());
    EXPECT_EQ(stored(id).toString(), "old line\r\nnew line");
    EXPECT_TRUE(prompter.boxes.isEmpty());
    d.hide();
}

TEST_F(NotesDialogTest, ARowDeletedMeanwhileSaysNotSavedAndKeepsTheText)
{
    TfrmNotes &d = dialog("kept");
    const qint64 id = d.JobId;
    d.MemoNotes->appendPlainText("typed");
    ASSERT_TRUE(jobs->isEditing());
    // Deleting the row behind the dataset makes the post on leaving fail.
    conn->execute("DELETE FROM JobHeader WHERE ID=?", {id});
    d.FormDeactivate();
    ASSERT_EQ(prompter.boxes.size(), 1);
    EXPECT_EQ(prompter.lastCaption(), "NOT SAVED");
    EXPECT_TRUE(prompter.lastText().startsWith("The notes could not be saved:\r\n"));
    // The message has to go on past the fixed prefix with the database's own error text.
    EXPECT_GT(prompter.lastText().size(), QString("The notes could not be saved:\r\n").size()) << "names the error";
    EXPECT_TRUE(jobs->isEditing()) << "the row stays in edit";
    EXPECT_EQ(d.MemoNotes->toPlainText(), "kept\ntyped");
    // The list is read again: the memo keeps what was typed and writes into no other row.
    const qint64 other = addJob("another job");
    jobs->cancel();
    jobs->requery();
    EXPECT_EQ(d.MemoNotes->toPlainText(), "kept\ntyped");
    d.MemoNotes->appendPlainText("more");
    EXPECT_EQ(stored(other).toString(), "another job");
    EXPECT_FALSE(jobs->isEditing());
    // Closing with the changed notes and no row in edit writes nothing.
    EXPECT_NO_THROW(d.FormClose());
}

TEST_F(NotesDialogTest, AFailedPostOnClosingIsRaised)
{
    TfrmNotes &d = dialog("kept");
    d.MemoNotes->appendPlainText("typed");
    conn->execute("DELETE FROM JobHeader WHERE ID=?", {d.JobId});
    // On close the failed post is not caught as on leaving but escapes as DbError.
    EXPECT_THROW(d.FormClose(), DbError);
    // Unchanged notes close without a post.
    jobs->cancel();
    // With the row cancelled and NotesChanged cleared, closing skips the post entirely.
    d.NotesChanged = false;
    EXPECT_NO_THROW(d.FormClose());
}

TEST_F(NotesDialogTest, TheDialogKeepsItsSizeRulesTextsAndPlaces)
{
    TfrmNotes &d = dialog("x");
    EXPECT_EQ(d.windowTitle(), "Notes for job");
    EXPECT_EQ(d.minimumWidth(), 650);
    EXPECT_EQ(d.minimumHeight(), 200);
    EXPECT_EQ(d.maximumWidth(), 807);
    EXPECT_EQ(d.lblCtrlZ->text(), "Ctrl Z will undo last change before leaving this screen.");
    EXPECT_EQ(d.lblCtrlShiftZ->text(), "Ctrl Shift Z to undo the last Ctrl Z");
    EXPECT_EQ(d.lblWordWrap->text(),
              "Do not use extra Enter keys that create multiple lines.  Automatic word wrap will appear on the reports.");
    EXPECT_EQ(d.btnPrint->text(), "Print");
    EXPECT_EQ(d.btnPreview->text(), "Preview");
    EXPECT_EQ(d.btnExit->text(), "Done");
    EXPECT_EQ(d.ReportSystem1.previewZoom(), 85);
    EXPECT_EQ(QFontInfo(d.MemoNotes->font()).family(), "Liberation Mono");
    // Asking for 1000 wide is clamped to the 807 maximum.
    d.resize(1000, 500);
    d.show();
    QApplication::processEvents();
    EXPECT_EQ(d.width(), 807);
    QWidget *b = d.body();
    // QRect's bottom and right are inclusive, hence the +1 in the edge checks; the buttons stand 8
    // pixels above the body's bottom, the word-wrap label 4 pixels above them.
    const int bottom = b->height() - 8;
    for (QPushButton *p : {d.btnPrint, d.btnPreview, d.btnExit})
        EXPECT_EQ(p->geometry().bottom() + 1, bottom) << p->objectName().toStdString();
    EXPECT_EQ(d.btnExit->geometry().right() + 1, b->width() - 8);
    EXPECT_EQ(d.MemoNotes->geometry().right() + 1, b->width() - 8);
    EXPECT_EQ(d.lblWordWrap->geometry().bottom() + 1, d.btnExit->y() - 4);
    EXPECT_LE(d.MemoNotes->geometry().bottom(), d.lblWordWrap->y());
    // A screenshot for a person to look at; nothing reads it back.
    d.grab().save(QCoreApplication::applicationDirPath() + "/notes_dialog.png");
    // Done: hidden at once, closed with OK.
    d.btnExitClick();
    EXPECT_FALSE(d.isVisible());
    EXPECT_EQ(d.modalResult(), mrOk);
}

TEST_F(NotesDialogTest, DonePostsChangedNotesAndRaisesARefusal)
{
    for (const bool deleted : {false, true}) {
        TfrmNotes &d = dialog("start");
        const qint64 id = d.JobId;
        // A zero timer fires once exec's modal loop is running, so the typing and Done happen
        // inside that loop.
        QTimer::singleShot(0, &d, [&] {
            QTest::keyClicks(d.MemoNotes, " typed");
            if (deleted)
                conn->execute("DELETE FROM JobHeader WHERE ID=?", {id});
            d.btnExitClick();
        });
        if (deleted) {
            // When the row was deleted, Done's post fails and the DbError escapes exec itself.
            EXPECT_THROW(d.exec(), DbError);
        } else {
            EXPECT_EQ(d.exec(), mrOk);
            EXPECT_EQ(stored(id).toString(), "start typed");
        }
        // The dialog goes before its dataset, as it refers to it.
        notesDialog.reset();
        jobs.reset();
    }
}
