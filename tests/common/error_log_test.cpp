/*
 * Tests error-log handling: text helpers that strip unit references, collapse blank lines and
 * condense stack text; the summary of a report, which also sets the globals LastErrorLine and
 * LastErrorLocation; and the archiving of Error.Log under a versioned, timestamped header. The
 * fixture points the global ProgramFolder at a temporary folder and clears both globals before
 * each test, then restores the folder afterwards, so ErrorLogPath and ArchiveErrorLog see only
 * that test's files. The last test bounds the log's size and runs each case in a forked child that
 * has a timeout, so that a log which is read whole shows up as a hang rather than a slow pass.
 */
#include "common/ErrorLog.h"

#include "common/FoundFiles.h"
#include "common/ProgramGlobals.h"
#include "tests/support/Forked.h"
#include "tests/support/LogCapture.h"
#include "tests/support/SparseFiles.h"
#include "tests/support/TestFolders.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <gtest/gtest.h>

namespace {

// Gives an empty array when the path cannot be opened, so a missing archive never equals nonempty
// expected text.
QByteArray fileText(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

class ErrorLogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_oldProgramFolder = ProgramFolder;
        ProgramFolder = tf.programFolder();
        // Cleared so that an assertion on these globals sees only what the call under test wrote,
        // not what an earlier test left behind.
        LastErrorLine.clear();
        LastErrorLocation.clear();
    }
    void TearDown() override { ProgramFolder = m_oldProgramFolder; }

    // Archives are named by month, day, hour and minute with a ".LOG" suffix, so this lists the
    // archive files in the program folder.
    QStringList archives() const
    {
        return QDir(tf.programFolder()).entryList({"*.LOG"}, QDir::Files);
    }

    TestFolders tf;
    QString m_oldProgramFolder;
};

} // namespace

// TextBefore matches its marker ignoring case, as "Main Thread ID" against "main thread id ="
// shows, and returns the whole text when the marker is missing or empty; FromFirstParen likewise
// returns the whole text when it has no "(".
TEST(ErrorLogText, Helpers)
{
    EXPECT_EQ(TextBefore("abc Main Thread ID = 5", "main thread id ="), "abc ");
    EXPECT_EQ(TextBefore("no marker", "XYZ"), "no marker");
    EXPECT_EQ(TextBefore("abc", ""), "abc");
    EXPECT_EQ(FromFirstParen("Foo (Bar) (Baz)"), "(Bar) (Baz)");
    EXPECT_EQ(FromFirstParen("no paren"), "no paren");

    struct Case {
        const char *text, *marker, *expected;
    };
    // Each reference is cut from its marker through the first ")" after it, not a balanced one: in
    // "A (Classes.pas (nested) tail)" the text " (Classes.pas (nested)" goes, leaving "A tail)".
    // Markers match ignoring case, a marker with no ")" after it stays together with the rest of
    // the text, and the marker's leading space must be present.
    const Case refs[] = {
        {"A (Classes.pas, line 1)B", " (Classes", "AB"},
        {"A (CLASSES.pas)B (classes x)C", " (Classes", "ABC"},
        {"A (Classes.pas (nested) tail)", " (Classes", "A tail)"},
        {"A (Classes no close", " (Classes", "A (Classes no close"},
        {"A (Classes.pas) B (Classes open", " (Classes", "A B (Classes open"},
        {"A(Classes.pas)", " (Classes", "A(Classes.pas)"},
        {"A (Classes.pas)", "", "A (Classes.pas)"},
    };
    for (const Case &c : refs)
        EXPECT_EQ(RemoveUnitRefs(c.text, c.marker), c.expected) << c.text;

    // Runs of empty lines shrink to a single break, with "\r\n" and "\n" both counting as breaks:
    // "a\r\n\r\n\r\nb" keeps its first break and becomes "a\r\nb". A lone "\r" is not a break.
    EXPECT_EQ(CollapseBlankLines("a\r\n\r\n\r\nb"), "a\r\nb");
    EXPECT_EQ(CollapseBlankLines("a\r\nb\r\n\r\n"), "a\r\nb\r\n");
    EXPECT_EQ(CollapseBlankLines("\r\n\r\na"), "\r\na");
    EXPECT_EQ(CollapseBlankLines("a\n\n\nb\nc"), "a\nb\nc");
    EXPECT_EQ(CollapseBlankLines("a\r\n\nb"), "a\r\nb");
    EXPECT_EQ(CollapseBlankLines("a\r\n \r\nb"), "a\r\n \r\nb");  // a blank is content
    EXPECT_EQ(CollapseBlankLines("a\r\rb"), "a\r\rb");
    EXPECT_EQ(CollapseBlankLines(""), "");
}

TEST(ErrorLogText, CondenseStackText)
{
    // The library units' references are removed and everything from "Main Thread ID" on is
    // dropped, including "(Jobs.pas)". The space before the marker stays, which is why the result
    // ends in a space.
    EXPECT_EQ(CondenseStackText("Err (Main.pas, line 3) (Classes.pas, line 9) (Forms.pas, line 2)"
                                " (cxGrid.pas, line 1) (DB.pas) (ADODB.pas) (GETMEM.INC x)"
                                " (System.pas) Main Thread ID = 44 (Jobs.pas)"),
              "Err (Main.pas, line 3) ");
    // Units are matched ignoring case, but only as whole markers.
    EXPECT_EQ(CondenseStackText("X (SYSUTILS.pas, line 4) (Sysutil) (Database.pas)"),
              "X (Sysutil) (Database.pas)");
    EXPECT_EQ(CondenseStackText("plain"), "plain");
}

// The report mixes a header, a call stack, a second unit reference on one frame, and a frame after
// the thread marker that must not reach the summary.
TEST_F(ErrorLogTest, SummaryOfAReport)
{
    const QByteArray report =
        "Exception report\r\n"
        "Time: 03/04/2021 10:30:15 [local]\r\n"
        "Message: Access violation at address 004A1B2C in module 'Tarnwick.exe'. Read of "
        "address 00000000\r\n"
        "Module: Tarnwick.exe\tversion 3.1.14\r\n"
        "Recursive call found\r\n"
        "-----------------------------\r\n"
        "Call stack:\r\n"
        "TfrmMain.btnErrorClick (Main.pas, line 1234)\r\n"
        "TControl.Click (Controls.pas, line 5000)\r\n"
        "TfrmMain.btnErrorClick (Main.pas, line 1234)\r\n"
        "TComponent.Notify (Classes.pas, line 3)\r\n"
        "TApplication.Run (Forms.pas, line 77)\r\n"
        "TJobRules.Apply (Jobs.pas, line 88) (DB.pas, line 9)\r\n"
        "Main Thread ID = 1234\r\n"
        "AfterTheCut (Late.pas, line 1)\r\n";
    const QString path = tf.writeFile(tf.programFolder() + "Error.Log", report);

    const QString summary = SummarizeErrorLog(path);
    // The expected summary joins the lines before the stack without breaks, drops the Module,
    // "Recursive call found" and separator lines, and cuts the message before " in module". Next
    // come ": ", the location frames, " *** ", and every frame before the thread marker, with each
    // "(Unit.pas, line N)" shortened to "(Unit:N)" and two references joined by a space, as in
    // "Jobs:88 DB:9".
    EXPECT_EQ(summary,
              "Exception reportTimeMessage: Access violation at address 004A1B2C: "
              "TfrmMain.btnErrorClick (Main:1234)TJobRules.Apply (Jobs:88)"
              " *** "
              "TfrmMain.btnErrorClick (Main:1234)TControl.Click (Controls:5000)"
              "TfrmMain.btnErrorClick (Main:1234)TComponent.Notify (Classes:3)"
              "TApplication.Run (Forms:77)TJobRules.Apply (Jobs:88 DB:9)");
    EXPECT_EQ(LastErrorLine,
              "Message: Access violation at address 004A1B2C in module 'Tarnwick.exe'. Read of "
              "address 00000000");
    // Unlike the summary, the location keeps its references in their long form.
    EXPECT_EQ(LastErrorLocation,
              "(Main.pas, line 1234)TJobRules.Apply (Jobs.pas, line 88)");
    EXPECT_FALSE(summary.contains("AfterTheCut"));
    EXPECT_FALSE(summary.contains("Main Thread"));
}

TEST_F(ErrorLogTest, SummaryEdgeCases)
{
    // Without a call stack the part after " *** " is empty; line breaks of
    // either kind are read.
    const QString path = tf.writeFile("r.log", "A\n\"Quoted\"_x~y|z`\nLine two: detail] kept\n");
    // Quotes, underscore, tilde, bar and backquote vanish, and ": detail]" is dropped from the
    // third line, so "Line two: detail] kept" becomes "Line two kept".
    EXPECT_EQ(SummarizeErrorLog(path), "AQuotedxyzLine two kept *** ");
    EXPECT_EQ(LastErrorLine, "Line two kept");
    EXPECT_EQ(LastErrorLocation, "AQuotedxyzLine two kept");

    // An unreadable report changes nothing and says why.
    LastErrorLine = "before";
    LastErrorLocation = "before";
    QString error;
    // When the file cannot be read, the optional error string receives the reason, the result is
    // empty and both globals keep their old values.
    EXPECT_EQ(SummarizeErrorLog(tf.root() + "missing.log", &error), "");
    EXPECT_FALSE(error.isEmpty());
    EXPECT_EQ(LastErrorLine, "before");
    EXPECT_EQ(LastErrorLocation, "before");
}

TEST_F(ErrorLogTest, ArchiveWithoutLogWritesNothing)
{
    // With no Error.Log present, archiving returns an empty path and creates no file; with
    // ProgramFolder empty, ErrorLogPath is empty as well.
    EXPECT_EQ(ArchiveErrorLog(), "");
    EXPECT_TRUE(archives().isEmpty());
    ProgramFolder.clear();
    EXPECT_EQ(ErrorLogPath(), "");
    EXPECT_EQ(ArchiveErrorLog(), "");
}

TEST_F(ErrorLogTest, ArchiveCopiesTheLogUnderAHeader)
{
    EXPECT_EQ(ErrorLogPath(), tf.programFolder() + "Error.Log");
    const QByteArray log = "first line\nsecond: line\n\nlast";
    tf.writeFile(tf.programFolder() + "Error.Log", log);

    // The archive name comes from the minute of the call, so bracketing the call allows either
    // minute if the clock turns while it runs.
    const QDateTime before = QDateTime::currentDateTime();
    const QString archive = ArchiveErrorLog();
    const QDateTime after = QDateTime::currentDateTime();
    ASSERT_FALSE(archive.isEmpty());
    const QString name = QFileInfo(archive).fileName();
    EXPECT_EQ(archive, tf.programFolder() + name);
    EXPECT_TRUE(name == before.toString("MMddHHmm") + ".LOG"
                || name == after.toString("MMddHHmm") + ".LOG")
        << qPrintable(name);

    const QByteArray text = fileText(archive);
    const qsizetype eol = text.indexOf('\n');
    ASSERT_GT(eol, 0);
    const QString header = QString::fromUtf8(text.left(eol));
    // The header is the version, two spaces, then a 12-hour date and time with seconds and AM or
    // PM. The regular expression anchors both ends, so the header line must hold nothing else.
    const QRegularExpression re("^Tarnwick Version " + QRegularExpression::escape(TARNWICK_VERSION)
                                + "  (\\d{1,2})/(\\d{1,2})/(\\d{4}) (\\d{1,2}):(\\d\\d):(\\d\\d) "
                                  "(AM|PM)$");
    EXPECT_TRUE(re.match(header).hasMatch()) << qPrintable(header);
    // After the header's line break the log's bytes follow unchanged, including its blank line and
    // missing final break.
    EXPECT_EQ(text.mid(eol + 1), log);
    // The log itself stays.
    EXPECT_EQ(fileText(tf.programFolder() + "Error.Log"), log);
}

TEST_F(ErrorLogTest, ArchiveKeepsWindowsLineEndingsAndReplacesAnOldArchive)
{
    const QByteArray log = "one\r\ntwo\r\n";
    tf.writeFile(tf.programFolder() + "Error.Log", log);
    // An old archive of this minute (and the next, should the minute turn).
    const QDateTime now = QDateTime::currentDateTime();
    // An archive is planted at both candidate minutes so that whichever minute ArchiveErrorLog
    // takes, it must overwrite an existing file.
    for (const QDateTime &t : {now, now.addSecs(60)})
        tf.writeFile(tf.programFolder() + t.toString("MMddHHmm") + ".LOG", "old archive");
    const QString archive = ArchiveErrorLog();
    ASSERT_FALSE(archive.isEmpty());
    const QByteArray text = fileText(archive);
    EXPECT_TRUE(text.startsWith("Tarnwick Version ")) << text.constData();
    // The header's break here is "\r\n" to match the log, whereas the "\n" log above got a "\n"
    // header break.
    EXPECT_TRUE(text.endsWith("\r\n" + log)) << text.constData();
    EXPECT_FALSE(text.contains("old archive"));
}

TEST_F(ErrorLogTest, EmptyLogGivesEmptyArchive)
{
    tf.writeFile(tf.programFolder() + "Error.Log", "");
    const QString archive = ArchiveErrorLog();
    ASSERT_FALSE(archive.isEmpty());
    EXPECT_TRUE(QFileInfo::exists(archive));
    // An empty log gives an archive of zero bytes, without even the header.
    EXPECT_EQ(QFileInfo(archive).size(), 0);
}

// The log holds one report: a file at its name longer than the bound is not
// read at all, for the summary or the archive; one at the bound still is.
// Each case runs in a child bounded by its alarm, which counts what it read.
TEST_F(ErrorLogTest, ALogLongerThanTheBoundIsNotRead)
{
    const QByteArray report = "EAccessViolation: Access violation\nAt the press\nCall stack:\n(Main.pas, line 7)\n";
    struct Case {
        const char *what;
        qint64 size;  // the log's length: the report, then a hole
        bool read;
    };
    // A log exactly kSmallFileBytes long is read; one byte more is refused, and so is the huge
    // sparse file.
    const Case cases[] = {
        {"a log at the bound", kSmallFileBytes, true},
        {"a log one byte past the bound", kSmallFileBytes + 1, false},
        {"a sparse log of 64 GiB", kHugeSparseSize, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const QString log = tf.programFolder() + "Error.Log";
        QDir().mkpath(tf.programFolder());
        // Each case starts without archives left by the one before, so the archive sizes checked
        // belong to this case.
        for (const QString &a : archives())
            QFile::remove(tf.programFolder() + a);
        ASSERT_TRUE(WriteSparseFile(log, report, c.size));
        const ForkedResult r = RunForked(
            [&] {
                LogCapture captured;
                // The counter's delta shows how much the calls read: under 3 * kSmallFileBytes
                // means the summary and the archive each read at most about the bound, never the
                // hole.
                const qint64 before = BytesReadSoFar();
                QString error;
                const QString summary = SummarizeErrorLog(log, &error);
                const QString archive = ArchiveErrorLog();
                const qint64 read = BytesReadSoFar() - before;
                const int logged = int(LogCapture::Lines().filter("was not read").size());
                // The answer's fields are: summary present, error text, archive larger than the
                // log (a header was added), archive empty, lines logged as not read, and bytes
                // read within the limit.
                return QByteArray::number(!summary.isEmpty()) + "|" + error.toUtf8() + "|"
                       + QByteArray::number(QFileInfo(archive).size() > c.size) + "|"
                       + QByteArray::number(QFileInfo(archive).size() == 0) + "|" + QByteArray::number(logged) + "|"
                       + QByteArray::number(read < 3 * kSmallFileBytes);
            },
            std::nullopt, 60);
        // A timeout means the child hit its 60-second limit, which is how reading the 64 GiB log
        // whole would show.
        ASSERT_FALSE(r.timedOut) << "the log was read whole";
        ASSERT_TRUE(r.completed) << r.status;
        const QByteArray tooLong =
            "The file " + log.toUtf8() + " is larger than " + QByteArray::number(kSmallFileBytes) + " bytes and was not read.";
        // Read: a summary and an archive of the whole log under its header.
        // Not read: no summary, the reason, an empty archive, logged twice.
        EXPECT_EQ(r.answer, c.read ? QByteArray("1||1|0|0|1") : "0|" + tooLong + "|0|1|2|1");
        EXPECT_EQ(QFileInfo(log).size(), c.size);  // the log itself stays
    }
}
