// Opening a branch's schedule: the file branches, the connection cache,
// Force.Off, unreachable folders and files, passcodes of server branches,
// closing a schedule file, the side tables and the crew sizes.
#include "common/MarkerFiles.h"
#include "common/ScheduleHelpers.h"
#include "common/UpdateProgress.h"
#include "datastore/DatabaseFileCopy.h"
#include "datastore/WarehousePasscodes.h"
#include "platform/IniStore.h"
#include "platform/OwnedTemporaries.h"
#include "platform/TrustedLinks.h"
#include "tests/datastore/WarehouseTestSupport.h"
#include "tests/support/Forked.h"
#include "tests/support/JetFixture.h"
#include "tests/support/OtherAccounts.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <gtest/gtest.h>

#include <functional>
#include <iostream>
#include <optional>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Sets up two file branches, 0101 selected and 0202 not, and opens the branch list; most session
// tests start from this state.
struct Opened {
    WarehouseFixture f;
    std::unique_ptr<WarehouseSession> s;
    QString fileA, fileB;
    Opened()
    {
        fileA = f.makeFileBranch("0101");
        fileB = f.makeFileBranch("0202");
        // The colour 0x0000FF is read with red in its low byte, so the branch's main colour comes
        // out as QColor(255, 0, 0).
        f.makeList({{"0101", "North", fileA, true, false, "", "", "", "", "", 0x0000FF},
                    {"0202", "South", fileB, false}});
        s = f.session();
        EXPECT_EQ(s->OpenBranchList(), OpenBranchListResult::Opened);
    }
    // Sets the global current code and lets SelectWarehouse post its WM_OPENWAREHOUSE, then clears
    // the recorded messages so later checks see only what the next opening posts.
    void select(const QString &code)
    {
        CurrentWarehouse = code;
        s->SelectWarehouse();
        f.target.clear();
    }
};

} // namespace

TEST(WarehouseSession, FileBranchOpensAndPostsTheLoadInOrder)
{
    Opened o;
    QString viewText;
    // The signal's last text is kept, to show the view was switched to the loading text during the
    // opening.
    QObject::connect(o.s.get(), &WarehouseSession::emptyViewTextChanged, [&](const QString &t) { viewText = t; });
    ASSERT_EQ(o.s->OpenWarehouseDatabase(), OpenWarehouseResult::Opened);
    EXPECT_TRUE(o.f.prompter.boxes.isEmpty()) << o.f.prompter.lastText().toStdString();
    EXPECT_EQ(CurrentWarehouse, "0101");
    EXPECT_EQ(CurrentWarehouseName, "North");
    EXPECT_FALSE(IsSqlServer);
    EXPECT_EQ(DataFolder + ScheduleFileName, o.fileA);
    EXPECT_TRUE(o.s->scheduleConnected());
    EXPECT_TRUE(o.s->adsSchedSystem->isOpen());
    EXPECT_TRUE(o.s->WarehouseSqlWhere().isEmpty());
    EXPECT_EQ(o.s->LastOpenedWarehouse, "0101");
    EXPECT_EQ(o.s->titleText(), "Brennvik - North 0101");
    EXPECT_EQ(o.s->BranchMainColor, QColor(255, 0, 0));
    EXPECT_EQ(viewText, EmptyViewText::Loading);
    // The opening posts the schedule load first and the side-table, crew and shop-button messages
    // after it, in exactly this order; the load carries wParam 0.
    const QList<unsigned> expected{WM_LOADSCHEDULE, WM_OPENRECURRING, WM_OPENDRIVERS,       WM_OPENPLC,
                                   WM_OPENPROJECTS, WM_OPENQUILLOLABELS, WM_OPENCREWSIZES, WM_BUILDSHOPBUTTONS};
    EXPECT_EQ(o.f.target.numbers(), expected);
    EXPECT_EQ(o.f.target.messages.first().wParam, 0);
}

TEST(WarehouseSession, NoSelectedBranchShowsUnavailable)
{
    WarehouseFixture f;
    f.makeList({{"0101", "North", f.makeFileBranch("0101"), false}});
    auto s = f.session();
    ASSERT_EQ(s->OpenBranchList(), OpenBranchListResult::Opened);
    // The branch is listed but not selected, so nothing opens and the view shows the branch as
    // unavailable.
    EXPECT_EQ(s->OpenWarehouseDatabase(), OpenWarehouseResult::NoSelection);
    EXPECT_EQ(s->emptyViewText(), EmptyViewText::WarehouseUnavailable);
    EXPECT_FALSE(s->scheduleConnected());
}

TEST(WarehouseSession, SameBranchTwiceReusesItsConnection)
{
    Opened o;
    ASSERT_EQ(o.s->OpenWarehouseDatabase(), OpenWarehouseResult::Opened);
    Connection *first = o.s->aconTarnwick();
    ASSERT_EQ(o.s->ConnectionCache().size(), 1u);
    ASSERT_EQ(o.s->OpenWarehouseDatabase(), OpenWarehouseResult::Opened);
    EXPECT_EQ(o.s->ConnectionCache().size(), 1u);
    EXPECT_EQ(o.s->aconTarnwick(), first);
    EXPECT_TRUE(first->isOpen());

    // Another branch and back: two entries, the first one reused.
    o.select("0202");
    ASSERT_EQ(o.s->OpenWarehouseDatabase(), OpenWarehouseResult::Opened);
    EXPECT_EQ(o.s->ConnectionCache().size(), 2u);
    EXPECT_EQ(DataFolder + ScheduleFileName, o.fileB);
    o.select("0101");
    ASSERT_EQ(o.s->OpenWarehouseDatabase(), OpenWarehouseResult::Opened);
    EXPECT_EQ(o.s->ConnectionCache().size(), 2u);
    EXPECT_EQ(o.s->aconTarnwick(), first);
}

TEST(WarehouseSession, ChangedFolderMakesANewEntry)
{
    Opened o;
    ASSERT_EQ(o.s->OpenWarehouseDatabase(), OpenWarehouseResult::Opened);
    const QString moved = o.f.makeFileBranch("moved");
    // The folder is changed in the branch list and the dataset requeried, so the session sees the
    // new path.
    o.s->aconLocations.execute("UPDATE Branches SET Folder = ? WHERE Warehouse = '0101'", {moved});
    o.s->adsBranches->requery();
    o.select("0202");
    ASSERT_EQ(o.s->OpenWarehouseDatabase(), OpenWarehouseResult::Opened);
    o.select("0101");
    ASSERT_EQ(o.s->OpenWarehouseDatabase(), OpenWarehouseResult::Opened);
    EXPECT_EQ(DataFolder + ScheduleFileName, moved);
    // The moved folder makes a third entry; the entry for the old folder is marked "Ignore" and is
    // not reused.
    ASSERT_EQ(o.s->ConnectionCache().size(), 3u);
    EXPECT_EQ(o.s->ConnectionCache()[0]->code, "Ignore");
    EXPECT_EQ(o.s->ConnectionCache()[2]->connection->settings().filePath, moved);
}

TEST(WarehouseSession, ForceOffSuspendsAndItsRemovalResumes)
{
    Opened o;
    // The marker here is written in capitals and in mixed case in the tests that follow; both
    // suspend the branch.
    const QString marker = o.f.folders.writeFile(QFileInfo(o.fileA).absolutePath() + "/FORCE.OFF", "Maintenance by Kim\nx\n");
    EXPECT_EQ(o.s->OpenWarehouseDatabase(), OpenWarehouseResult::Suspended);
    EXPECT_TRUE(o.s->ScheduleSuspended);
    EXPECT_FALSE(o.s->scheduleConnected());
    EXPECT_TRUE(o.s->ConnectionCache().empty());
    EXPECT_EQ(o.s->emptyViewText(), EmptyViewText::Maintenance);
    EXPECT_TRUE(o.f.target.received(WM_CHECKSUSPENSION));
    EXPECT_FALSE(o.f.target.received(WM_LOADSCHEDULE));
    // Though suspended, DataFolder still points at the branch folder.
    EXPECT_EQ(DataFolder, QFileInfo(o.fileA).absolutePath() + "/");
    EXPECT_TRUE(o.f.prompter.boxes.isEmpty());

    // Once the marker is gone the next opening connects and posts the load.
    ASSERT_TRUE(QFile::remove(marker));
    o.f.target.clear();
    EXPECT_EQ(o.s->OpenWarehouseDatabase(), OpenWarehouseResult::Opened);
    EXPECT_FALSE(o.s->ScheduleSuspended);
    EXPECT_TRUE(o.s->scheduleConnected());
    EXPECT_TRUE(o.f.target.received(WM_LOADSCHEDULE));
}

// A shop user's FIFO, link to /dev/zero or folder at Force.Off: the opening
// answers (bounded in a child) that the branch is suspended, "Opened by:"
// left empty, and the stale-marker clean-up leaves it.
TEST(WarehouseSession, WhateverStandsAtForceOffSuspendsWithoutWaitingOnIt)
{
    QString why;
    // When no other accounts are available, the markers are planted as this account and the reason
    // is printed at the end.
    const std::optional<OtherAccounts> other = NobodyAndUsers(&why);
    struct Case {
        const char *what;
        std::function<int(const QByteArray &)> plant;
    };
    const Case cases[] = {
        {"a FIFO", [](const QByteArray &n) { return ::mkfifo(n.constData(), 0666); }},
        {"a link to /dev/zero", [](const QByteArray &n) { return ::symlink("/dev/zero", n.constData()); }},
        {"a folder", [](const QByteArray &n) { return ::mkdir(n.constData(), 0775); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Opened o;
        const QByteArray marker = QFile::encodeName(QFileInfo(o.fileA).absolutePath() + "/Force.Off");
        ASSERT_EQ(c.plant(marker), 0);
        if (other) {
            // The marker is given to another account, as a shop user's would be.
            ASSERT_EQ(::lchown(marker.constData(), other->nobodyUid, other->usersGid), 0);
        }
        // The opening runs in a forked child with a time limit, so opening a FIFO that blocks or
        // reading /dev/zero without end shows as a timeout instead of hanging the test.
        const ForkedResult r = RunForked([&] {
            // A session with a window over which the progress shows.
            QWidget owner;
            owner.show();
            WarehouseSession s(&o.f.target, &owner);
            if (s.OpenBranchList() != OpenBranchListResult::Opened)
                return QByteArray("the branch list did not open");
            const OpenWarehouseResult result = s.OpenWarehouseDatabase();
            // The progress form's third label shows who holds the marker; it stays "Opened by: "
            // with nothing after it, because none of these markers holds readable text.
            const QString openedBy = frmUpdating ? frmUpdating->lblStatus3->text() : QStringLiteral("(none)");
            return (QString::number(int(result)) + "|" + QString::number(s.ScheduleSuspended) + "|" + openedBy
                    + "|" + QString::number(s.scheduleConnected()))
                .toUtf8();
        });
        ASSERT_FALSE(r.timedOut) << "the opening waited on " << c.what;
        ASSERT_TRUE(r.completed) << r.status;
        // The answer packs the result, the suspended flag, the label and the connected flag,
        // separated by bars.
        EXPECT_EQ(r.answer, QString::number(int(OpenWarehouseResult::Suspended)) + "|1|Opened by: |0");
        struct stat st {};
        // lstat rather than stat, so a link counts as present even though what it leads to is not
        // a file.
        EXPECT_EQ(::lstat(marker.constData(), &st), 0) << "the marker was removed";
    }
    if (!other)
        std::cout << "[  NOTE    ] planted as this account: " << why.toStdString() << std::endl;
}

// A Force.Off this computer left when a copy was killed during maintenance
// (its owner's process gone) holds nobody: opening the branch removes it and
// opens. Another computer's stays and suspends.
TEST(WarehouseSession, OwnStaleForceOffGoesAtTheNextOpening)
{
    Opened o;
    const QString folder = QFileInfo(o.fileA).absolutePath() + "/";
    const QString head = "Computer: x, User: y\nRequest to disconnect from job.qsd file\n";
    // The Owner line names this computer, and its process is taken to be gone, so the opening
    // treats the marker as stale and removes it.
    const QString stale = o.f.folders.writeFile(
        folder + "Force.Off", (head + "Owner: " + OwnerComputerName() + ", 2147480000, 2026-01-01T00:00:00Z\n").toUtf8());
    EXPECT_EQ(o.s->OpenWarehouseDatabase(), OpenWarehouseResult::Opened);
    EXPECT_FALSE(QFileInfo::exists(stale));
    EXPECT_FALSE(o.s->ScheduleSuspended);

    // The schedule is closed before the second marker is written, so the next opening starts again
    // from a closed file.
    o.s->CloseJobDatabase(folder, QFileInfo(o.fileA).fileName());
    const QString others =
        o.f.folders.writeFile(folder + "Force.Off", (head + "Owner: elsewhere-pc, 2147480000, 2026-01-01T00:00:00Z\n").toUtf8());
    // A marker whose owner is another computer is left in place and suspends the branch.
    EXPECT_EQ(o.s->OpenWarehouseDatabase(), OpenWarehouseResult::Suspended);
    EXPECT_TRUE(QFileInfo::exists(others));
}

// A restore killed while it wrote through the schedule's link (made by
// this account) left its temporary beside the file the link leads to: the
// next opening of the branch removes it there too.
TEST(WarehouseSession, AKilledRestoreThroughALinkLeavesNothingAfterTheNextOpening)
{
    Opened o;
    const QString real = o.f.folders.root() + "real/";
    QDir().mkpath(real);
    // The schedule is moved to real/ and a link to it is left at the branch path.
    ASSERT_TRUE(QFile::rename(o.fileA, real + "job.qsd"));
    ASSERT_TRUE(QFile::link(real + "job.qsd", o.fileA));
    const QString backup = o.f.folders.root() + "backup.qsd";
    // A backup of the schedule is made first, to serve as the restore's source.
    ASSERT_TRUE(CopyDatabaseFile(real + "job.qsd", backup, DatabaseCopyKind::ToName, true));

    const ForkedResult killed = RunForked([&] {
        // The seam ends the child with _exit right after the temporary is written, which skips all
        // clean-up, as if the restore had been killed.
        SetDatabaseCopySeam([](DatabaseCopySeam at, const QString &) {
            if (at == DatabaseCopySeam::TemporaryWritten)
                ::_exit(0);
        });
        CopyDatabaseFile(backup, o.fileA, DatabaseCopyKind::OverSchedule, true);
        return QByteArray("the copy ran to its end");
    });
    // A normal exit with no answer shows the child stopped at the seam and did not run the copy to
    // its end.
    ASSERT_TRUE(WIFEXITED(killed.status)) << killed.status;
    ASSERT_TRUE(killed.answer.isEmpty()) << killed.answer.constData();
    // The leftover temporary sits in real/, beside the link's target, and not in the branch
    // folder.
    const QStringList left = QDir(real).entryList({"TarnwickCopy*"}, QDir::Files | QDir::Hidden);
    ASSERT_EQ(left.size(), 1);

    EXPECT_EQ(o.s->OpenWarehouseDatabase(), OpenWarehouseResult::Opened);
    // After the opening only the schedule itself is left in real/.
    EXPECT_EQ(QDir(real).entryList(QDir::Files | QDir::Hidden), QStringList{"job.qsd"});
}

TEST(WarehouseSession, UnreachableFolderWarnsOnceThenRetriesSilently)
{
    WarehouseFixture f;
    f.makeList({{"0101", "North", "//fileserver/gone/job.qsd", true}});
    auto s = f.session();
    ASSERT_EQ(s->OpenBranchList(), OpenBranchListResult::Opened);
    // The folder cannot be reached, so the opening warns once, arms the retry timer and shows the
    // branch as unavailable.
    EXPECT_EQ(s->OpenWarehouseDatabase(), OpenWarehouseResult::FolderMissing);
    ASSERT_EQ(f.prompter.boxes.size(), 1);
    EXPECT_EQ(f.prompter.lastCaption(), "UNABLE TO LOCATE FOLDER");
    EXPECT_EQ(f.prompter.lastText(), "Could not find folder:\r\n//fileserver/gone/\r\n\r\n\r\n"
                                     "Please make sure that the computer on the network is on and available.");
    EXPECT_TRUE(s->ConnectRetryPending);
    EXPECT_TRUE(s->TimerTryToConnect->enabled());
    // Retries are spaced 5000 ms apart.
    EXPECT_EQ(s->TimerTryToConnect->interval(), 5000);
    EXPECT_EQ(s->emptyViewText(), EmptyViewText::WarehouseUnavailable);
    // The retry: the tick selects the branch again and the opening stays quiet.
    s->TimerTryToConnectTimer();
    EXPECT_FALSE(s->TimerTryToConnect->enabled());
    EXPECT_TRUE(f.target.received(WM_OPENWAREHOUSE));
    EXPECT_EQ(s->OpenWarehouseDatabase(), OpenWarehouseResult::FolderMissing);
    EXPECT_EQ(f.prompter.boxes.size(), 1);
    EXPECT_TRUE(s->TimerTryToConnect->enabled());
}

TEST(WarehouseSession, MissingScheduleFileSendsToDatabaseSelection)
{
    WarehouseFixture f;
    const QString folder = f.folders.root() + "empty/";
    QDir().mkpath(folder);
    f.makeList({{"0101", "North", folder + "job.qsd", true}});
    auto s = f.session();
    ASSERT_EQ(s->OpenBranchList(), OpenBranchListResult::Opened);
    // The folder exists but the schedule does not: the user is sent to database selection and no
    // file is created.
    EXPECT_EQ(s->OpenWarehouseDatabase(), OpenWarehouseResult::FileMissing);
    EXPECT_EQ(f.prompter.lastCaption(), "File JOB.QSD location not found");
    EXPECT_TRUE(f.target.received(WM_DATABASESELECTION));
    EXPECT_FALSE(s->scheduleConnected());
    EXPECT_FALSE(QFileInfo::exists(folder + "job.qsd"));   // nothing made
}

TEST(WarehouseSession, UnopenableFileOffersRepair)
{
    WarehouseFixture f;
    const QString folder = f.folders.root() + "bad/";
    // 8192 bytes of 'z' are not a SQLite file, so the connection fails.
    f.folders.writeFile(folder + "job.qsd", QByteArray(8192, 'z'));
    f.makeList({{"0101", "North", folder + "job.qsd", true}});
    auto s = f.session();
    ASSERT_EQ(s->OpenBranchList(), OpenBranchListResult::Opened);
    int repairs = 0;
    // The hook stands in for the repair, checks it got the right folder and file, and reports a
    // failed compact, which leads to the "Database Corrupted" box.
    s->hooks.repairScheduleFile = [&](const QString &fo, const QString &fi) {
        ++repairs;
        EXPECT_EQ(fo + fi, folder + "job.qsd");
        return RepairOutcome::CompactFailed;
    };
    // The first box, the repair offer, is answered yes.
    f.prompter.answers = {IDYES};
    EXPECT_EQ(s->OpenWarehouseDatabase(), OpenWarehouseResult::ConnectFailed);
    EXPECT_EQ(repairs, 1);
    ASSERT_EQ(f.prompter.boxes.size(), 2);
    EXPECT_EQ(f.prompter.boxes[0].caption, "Possible Security or Corruption Problem");
    EXPECT_TRUE(f.prompter.boxes[0].text.endsWith("Attempt to Repair?"));
    EXPECT_EQ(f.prompter.boxes[1].caption, "Database Corrupted");
    EXPECT_EQ(s->emptyViewText(), EmptyViewText::NoDatabase);
    // The failed file's cache entry is marked "Ignore", and no retry is armed.
    EXPECT_EQ(s->ConnectionCache().back()->code, "Ignore");
    EXPECT_FALSE(s->TimerTryToConnect->enabled());
    EXPECT_FALSE(f.target.received(WM_LOADSCHEDULE));
}

// Jet schedules and branch lists are not opened: the box names the file and
// says it is not a database, and the file stays as it was.
TEST(WarehouseSession, JetScheduleAndBranchListAreRefusedWithTheirNames)
{
    const QString jet = JetFixture();
    // The test is skipped when the Jet fixture is not present.
    TARNWICK_REQUIRE_JET_FIXTURE(jet);
    QFile fixture(jet);
    ASSERT_TRUE(fixture.open(QIODevice::ReadOnly));
    const QByteArray content = fixture.readAll();
    auto unchanged = [&](const QString &path) {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) && f.readAll() == content;
    };
    {
        WarehouseFixture f;
        const QString schedule = f.folders.writeFile(f.folders.root() + "jet/job.qsd", content);
        f.makeList({{"0101", "North", schedule, true}});
        auto s = f.session();
        ASSERT_EQ(s->OpenBranchList(), OpenBranchListResult::Opened);
        // Declining the repair leaves one box, which names the file and says it is not a database.
        f.prompter.answers = {IDNO};
        EXPECT_EQ(s->OpenWarehouseDatabase(), OpenWarehouseResult::ConnectFailed);
        ASSERT_EQ(f.prompter.boxes.size(), 1);
        EXPECT_EQ(f.prompter.boxes[0].caption, "Possible Security or Corruption Problem");
        EXPECT_TRUE(f.prompter.boxes[0].text.contains(schedule)) << f.prompter.boxes[0].text.toStdString();
        EXPECT_TRUE(f.prompter.boxes[0].text.contains("not a database")) << f.prompter.boxes[0].text.toStdString();
        EXPECT_FALSE(s->scheduleConnected());
        EXPECT_FALSE(f.target.received(WM_LOADSCHEDULE));
        EXPECT_TRUE(unchanged(schedule));
    }
    {
        WarehouseFixture f;
        f.folders.writeFile(f.listPath(), content);
        auto s = f.session();
        // A branch list that is not a database ends the program's opening with Terminate.
        EXPECT_EQ(s->OpenBranchList(), OpenBranchListResult::Terminate);
        ASSERT_EQ(f.prompter.boxes.size(), 1);
        EXPECT_EQ(f.prompter.lastCaption(), "Problem opening file");
        EXPECT_TRUE(f.prompter.lastText().contains(f.listPath())) << f.prompter.lastText().toStdString();
        EXPECT_TRUE(f.prompter.lastText().contains("not a database")) << f.prompter.lastText().toStdString();
        EXPECT_TRUE(unchanged(f.listPath()));
    }
}

TEST(WarehouseSession, CloseJobDatabaseLetsGoOfTheFile)
{
    Opened o;
    ASSERT_EQ(o.s->OpenWarehouseDatabase(), OpenWarehouseResult::Opened);
    o.select("0202");
    ASSERT_EQ(o.s->OpenWarehouseDatabase(), OpenWarehouseResult::Opened);
    // A cached file that is not open: only its entry is let go.
    const QString folderA = QFileInfo(o.fileA).absolutePath();
    // The folder has no trailing slash and the name is in capitals, yet the cached entry of 0101
    // is found: its code is cleared and its connection is not open, while the open schedule of
    // 0202 stays connected.
    o.s->CloseJobDatabase(folderA, "JOB.QSD");
    EXPECT_TRUE(o.s->scheduleConnected());
    EXPECT_TRUE(o.s->ConnectionCache()[0]->code.isEmpty());
    EXPECT_FALSE(o.s->ConnectionCache()[0]->connection->isOpen());
    // The open one: datasets closed, connection closed.
    o.s->CloseJobDatabase(QFileInfo(o.fileB).absolutePath() + "/", "job.qsd");
    EXPECT_FALSE(o.s->scheduleConnected());
    EXPECT_FALSE(o.s->adsSchedSystem->isOpen());
    // The next opening connects afresh under a new entry.
    o.select("0101");
    ASSERT_EQ(o.s->OpenWarehouseDatabase(), OpenWarehouseResult::Opened);
    // The earlier two entries stay, and the fresh connection adds a third.
    EXPECT_EQ(o.s->ConnectionCache().size(), 3u);
}

TEST(WarehouseSession, SelectWarehouseMarksOneRow)
{
    Opened o;
    CurrentWarehouse = "0202";
    o.s->SelectWarehouse();
    EXPECT_TRUE(o.f.target.received(WM_OPENWAREHOUSE));
    // Exactly one row is marked selected, the chosen one.
    const auto rows = o.s->aconLocations.rows("SELECT Warehouse FROM Branches WHERE Selected <> 0");
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows.first().value(0).toString(), "0202");
    // A click on the open branch only focuses the grid.
    ASSERT_EQ(o.s->OpenWarehouseDatabase(), OpenWarehouseResult::Opened);
    // A click on the open branch returns true and only focuses the grid; a click on another
    // returns false and posts its opening and a rebuild of the buttons.
    EXPECT_TRUE(o.s->ShopButtonClick("0202"));
    o.f.target.clear();
    EXPECT_FALSE(o.s->ShopButtonClick("0101"));
    EXPECT_EQ(o.f.target.numbers(), (QList<unsigned>{WM_OPENWAREHOUSE, WM_BUILDSHOPBUTTONS}));
}

TEST(WarehouseSession, AskBranchLocationPostsDatabaseSelectionOnce)
{
    Opened o;
    // Without the pending flag nothing is posted; with it set, database selection is posted once
    // and the flag is cleared.
    o.s->AskBranchLocation();
    EXPECT_FALSE(o.f.target.received(WM_DATABASESELECTION));
    o.s->options.AskBranchLocationPending = true;
    o.s->AskBranchLocation();
    EXPECT_TRUE(o.f.target.received(WM_DATABASESELECTION));
    EXPECT_FALSE(o.s->options.AskBranchLocationPending);
}

TEST(WarehouseSession, ShopButtonBranchesAndIsSql)
{
    WarehouseFixture f;
    f.makeList({{"0303", "C", "/x/job.qsd"}, {"0101", "A", "", false, true, "s", "d", "u"}, {"0202", "B", "  "}});
    auto s = f.session();
    ASSERT_EQ(s->OpenBranchList(), OpenBranchListResult::Opened);
    // 0202, whose folder is only spaces and which is not a server branch, gets no button; 0101
    // gets one as a server branch without a folder.
    const ShopButtonsData d = s->ShopButtonBranches();
    ASSERT_EQ(d.branches.size(), 2);
    EXPECT_EQ(d.branches[0].code, "0101");
    EXPECT_TRUE(d.branches[0].isSql);
    EXPECT_EQ(d.branches[1].code, "0303");
    EXPECT_EQ(s->adsBranches->sql(), "SELECT * FROM Branches ORDER BY SortOrder");
    EXPECT_TRUE(s->WarehouseIsSql("0101"));
    EXPECT_FALSE(s->WarehouseIsSql("0303"));
    // An unknown code is not a server branch.
    EXPECT_FALSE(s->WarehouseIsSql("9999"));
}

TEST(WarehouseSession, ColumnListsFollowTheMode)
{
    WarehouseFixture f;
    WarehouseSession s(&f.target);
    // NoneWarehouseMode is a global that picks the column lists; it is set back to false at the
    // end so other tests see the default.
    NoneWarehouseMode = false;
    s.BuildJobHeaderColumnLists();
    EXPECT_TRUE(s.JobGridColumnsBase.startsWith("Priority, LastModifiedByLister, PlannedDlvWeek, SplitLevel, Marked, "
                                                "Notes, ToBeShipped, ToBeShippedWeek, ShippedDate, PlannedDlvDate, "
                                                "JobNumber, \"project name\", CompanyName, JobID, ID,"));
    EXPECT_TRUE(s.JobGridColumnsBase.contains(", Flagged, FabCntLine, FabCntLineCombined,"));
    EXPECT_TRUE(s.JobGridColumnsBase.endsWith(", BadFabHoursSum, Hds, PostedInTarnwick, MaxPipeScrapPercent, "
                                              "FabLeftLine, FabLeftNipple, FabLeftLineCombined, FabLeftWelded, "
                                              "FabLeftNonWelded, FabLeftWeldedCombined, FabLeftOutlets, FabLeftHanger, "
                                              "Driver, HdHours, PlcNumber, Warehouse"));
    EXPECT_EQ(s.JobGridColumns, s.JobGridColumnsBase);
    EXPECT_EQ(s.JobGridColumnsSqlExtra,
              ", CustomerName, OutletsPiecesS, OutletsPiecesM, OutletsPiecesL, FileFolder, Bundles, pid");
    EXPECT_TRUE(s.JobWorkColumns.endsWith("FabLeftHanger, Driver, Warehouse, PlcNumber, OutletsPiecesS, OutletsPiecesM, "
                                          "OutletsPiecesL"));
    // HdHours is in the grid columns but not in the work columns.
    EXPECT_FALSE(s.JobWorkColumns.contains("HdHours"));
    NoneWarehouseMode = true;
    s.BuildJobHeaderColumnLists();
    EXPECT_TRUE(s.JobGridColumnsBase.contains(", Flagged, ColorText, Hds, Here, Nip, Drops, MThrd, Thrd, MainLines, Mains, "
                                              "LineWeld, MWeld, Grv, LooseYN, Location, HdsNote, OutNote, LocationNote, "
                                              "Special, PostedInTarnwick"));
    // In the other mode the fabrication count columns are replaced by the per-item columns.
    EXPECT_FALSE(s.JobGridColumnsBase.contains("FabCntLine"));
    NoneWarehouseMode = false;
}

// --- passcodes of a server branch (the server is never reached here) ---------------

namespace {

struct ServerBranch {
    WarehouseFixture f;
    std::unique_ptr<WarehouseSession> s;
    explicit ServerBranch(const QString &passcode, const QString &user = "app")
    {
        // A socket folder without a server: the connection fails at once.
        f.makeList({{"0500", "Server branch", "", true, true, f.folders.root() + "nosocket", "sched", user, "", passcode}});
        s = f.session();
        EXPECT_EQ(s->OpenBranchList(), OpenBranchListResult::Opened);
    }
    // Counts the passcode input prompts the prompter has recorded.
    int passcodePrompts() const { return int(f.prompter.inputPrompts.size()); }
};

} // namespace

TEST(WarehousePasscode, NoPasscodeNoPrompt)
{
    ServerBranch b("");
    EXPECT_EQ(b.s->OpenWarehouseDatabase(), OpenWarehouseResult::ConnectFailed);
    EXPECT_EQ(b.passcodePrompts(), 0);
    // The failed server connection: its message, then the offer of Database selection.
    ASSERT_EQ(b.f.prompter.boxes.size(), 2);
    EXPECT_TRUE(b.f.prompter.boxes[0].text.startsWith("Exception message = "));
    EXPECT_TRUE(b.f.prompter.boxes[0].text.endsWith("when attempting to connect to SQL database for warehouse: 0500"));
    EXPECT_EQ(b.f.prompter.boxes[1].caption, "Error recovery");
    EXPECT_EQ(b.s->emptyViewText(), EmptyViewText::NoDatabase);
    // After the failed connection a retry is left pending.
    EXPECT_TRUE(b.s->ConnectRetryPending);
    EXPECT_FALSE(b.s->scheduleConnected());
}

TEST(WarehousePasscode, SystemAdministratorIsNeverPrompted)
{
    // A system administrator reaches the connection without being prompted, even with a passcode
    // set.
    ServerBranch b("s3cret");
    b.s->options.SysAdminRights = true;
    EXPECT_EQ(b.s->OpenWarehouseDatabase(), OpenWarehouseResult::ConnectFailed);
    EXPECT_EQ(b.passcodePrompts(), 0);
}

TEST(WarehousePasscode, RightPasscodeIsRememberedAsAHash)
{
    ServerBranch b("s3cret");
    // One input is queued: confirmed, with the right passcode.
    b.f.prompter.inputs.push_back({true, "s3cret"});
    EXPECT_EQ(b.s->OpenWarehouseDatabase(), OpenWarehouseResult::ConnectFailed);
    EXPECT_EQ(b.passcodePrompts(), 1);
    EXPECT_EQ(b.f.prompter.inputPrompts.first(), "Enter passcode to access data for Warehouse 0500");
    // Only a pbkdf2-sha256 hash is stored under the warehouse code, never the passcode itself, and
    // PasscodeMatchesHash accepts it.
    const QString stored = IniStore::forKey("Tarnwick").readString("Passcode", "0500");
    EXPECT_TRUE(stored.startsWith("pbkdf2-sha256$"));
    EXPECT_FALSE(stored.contains("s3cret"));
    EXPECT_TRUE(PasscodeMatchesHash(stored, "s3cret"));
    // Remembered: no prompt the next time (the opening goes on to connect).
    b.s->ConnectRetryPending = false;
    EXPECT_EQ(b.s->OpenWarehouseDatabase(), OpenWarehouseResult::ConnectFailed);
    EXPECT_EQ(b.passcodePrompts(), 1);
    // A changed passcode in the list asks again.
    b.s->aconLocations.execute("UPDATE Branches SET Passcode = 'other'");
    b.s->adsBranches->requery();
    // The stored hash no longer matches the changed passcode, so the user is prompted again; with
    // no input queued, the passcode is rejected.
    EXPECT_EQ(b.s->OpenWarehouseDatabase(), OpenWarehouseResult::PasscodeRejected);
    EXPECT_EQ(b.passcodePrompts(), 2);
}

TEST(WarehousePasscode, WrongOrCancelledPasscodeIsInvalid)
{
    // One run with a wrong passcode and one with the prompt cancelled, where the value is empty.
    for (const RecordingPrompter::Input &in : {RecordingPrompter::Input{true, "guess"}, RecordingPrompter::Input{false, ""}}) {
        ServerBranch b("s3cret");
        b.f.prompter.inputs.push_back(in);
        b.f.prompter.answers = {IDYES};
        EXPECT_EQ(b.s->OpenWarehouseDatabase(), OpenWarehouseResult::PasscodeRejected);
        ASSERT_EQ(b.f.prompter.boxes.size(), 1);
        EXPECT_EQ(b.f.prompter.lastCaption(), "INVALID");
        // The message quotes the value entered, which is empty for a cancelled prompt.
        EXPECT_TRUE(b.f.prompter.lastText().startsWith("Passcode of " + in.value + " for warehouse 0500 is incorrect.\r\n"));
        EXPECT_TRUE(b.f.target.received(WM_DATABASESELECTION));
        EXPECT_EQ(b.s->emptyViewText(), EmptyViewText::DataNotAvailable);
        EXPECT_TRUE(b.s->ConnectionCache().empty());   // nothing opened
        EXPECT_FALSE(b.s->scheduleConnected());
        // A rejected passcode stores nothing.
        EXPECT_TRUE(IniStore::forKey("Tarnwick").readString("Passcode", "0500").isEmpty());
    }
}

TEST(WarehousePasscode, MissingServerSettingsAreReported)
{
    // An empty user makes the server settings incomplete; this is reported before any passcode
    // prompt.
    ServerBranch b("s3cret", "");
    EXPECT_EQ(b.s->OpenWarehouseDatabase(), OpenWarehouseResult::MissingSqlParameters);
    EXPECT_EQ(b.f.prompter.lastText(), "Missing SQL parameters");
    EXPECT_EQ(b.f.prompter.lastCaption(), "Please complete parameters");
    EXPECT_EQ(b.passcodePrompts(), 0);
}

// --- side tables and crew sizes of a file branch ------------------------------------

namespace {

// Opens the job list on the schedule connection; the recurring table opens only once this list is
// open.
void OpenJobList(WarehouseSession &s)
{
    s.adsSchedHeader->setConnection(s.aconTarnwick());
    s.adsSchedHeader->setSql("SELECT ID, Warehouse FROM JobHeader");
    s.adsSchedHeader->open();
}

} // namespace

TEST(WarehouseSideTables, RecurringDriversAndCrewOpenOnAFileBranch)
{
    Opened o;
    ASSERT_EQ(o.s->OpenWarehouseDatabase(), OpenWarehouseResult::Opened);
    o.s->OpenRecurringTable();   // no job list yet: nothing
    EXPECT_FALSE(o.s->adsRecurring->isOpen());
    OpenJobList(*o.s);
    int driverColours = 0;
    o.s->hooks.loadDriverColours = [&] { ++driverColours; };
    o.s->OpenRecurringTable();
    o.s->OpenDriversTable();
    o.s->OpenPlcTable();   // server only
    EXPECT_TRUE(o.s->adsRecurring->isOpen());
    EXPECT_TRUE(o.s->adsDrivers->isOpen());
    EXPECT_FALSE(o.s->adsPLC->isOpen());
    // OpenDriversTable loads the driver colours once through the hook.
    EXPECT_EQ(driverColours, 1);

    QString caption;
    bool enabled = false;
    // The comma operator sets both captured values in one statement.
    o.s->hooks.menPerAreaItem = [&](const QString &c, bool e) { caption = c, enabled = e; };
    o.s->OpenMenPerAreaTable();
    EXPECT_FALSE(o.s->MenPerAreaUnavailable);
    EXPECT_EQ(caption, "Men Per Area");
    EXPECT_TRUE(enabled);
    // A default crew row answers 1.
    EXPECT_EQ(o.s->GetMenForArea("Nipple"), 1);
    o.s->aconMenPerArea.execute("UPDATE Men SET Men = 3 WHERE Area = 'Welds'");
    o.s->adsMenPerArea->requery();
    // The current row is noted before the lookups, to show that GetMenForArea does not move it.
    o.s->adsMenPerArea->first();
    const int row = o.s->adsMenPerArea->row();
    EXPECT_EQ(o.s->GetMenForArea("Welds"), 3);
    EXPECT_EQ(o.s->GetMenForArea("No such area"), 1);
    EXPECT_EQ(o.s->adsMenPerArea->row(), row);   // the current row is kept
    EXPECT_TRUE(o.f.prompter.boxes.isEmpty());
}

TEST(WarehouseSideTables, CrewLookupOfAFileBranch)
{
    Opened o;
    ASSERT_EQ(o.s->OpenWarehouseDatabase(), OpenWarehouseResult::Opened);
    OpenJobList(*o.s);
    o.s->OpenMenPerAreaTable();
    ASSERT_FALSE(o.s->MenPerAreaUnavailable);
    o.s->aconMenPerArea.execute("UPDATE Men SET Men = 3 WHERE Area = 'Hangers'");
    o.s->aconMenPerArea.execute("UPDATE Men SET Men = 4 WHERE Area = 'Branchline'");
    o.s->aconMenPerArea.execute("UPDATE Men SET Men = NULL WHERE Area = 'Welds'");
    o.s->adsMenPerArea->requery();
    const struct {
        const char *area;
        int men;
    } crews[] = {
        {"Hangers", 3},
        {"BranchLine", 4},      // the import and the tally report's spelling
        {"branchline", 4},
        {"Welds", 0},           // an empty crew
        {"No such area", 1},
        {"Nipple", 1},
    };
    for (const auto &k : crews)
        EXPECT_EQ(o.s->GetMenForArea(k.area), k.men) << k.area;

    // Without crew data every area answers 1.
    o.s->MenPerAreaUnavailable = true;
    for (const auto &k : crews)
        EXPECT_EQ(o.s->GetMenForArea(k.area), 1) << k.area;
    o.s->MenPerAreaUnavailable = false;
    // A closed crew connection also makes the lookup answer 1.
    o.s->aconMenPerArea.close();
    EXPECT_EQ(o.s->GetMenForArea("Hangers"), 1);
}

TEST(WarehouseSideTables, MissingCrewFileKeepsTheBranchFolder)
{
    WarehouseFixture f;
    // The false leaves the branch without a crew file.
    const QString file = f.makeFileBranch("0101", false);
    f.makeList({{"0101", "North", file, true}});
    auto s = f.session();
    ASSERT_EQ(s->OpenBranchList(), OpenBranchListResult::Opened);
    ASSERT_EQ(s->OpenWarehouseDatabase(), OpenWarehouseResult::Opened);
    OpenJobList(*s);
    QString caption;
    bool enabled = true;
    s->hooks.menPerAreaItem = [&](const QString &c, bool e) { caption = c, enabled = e; };
    const QString folder = DataFolder;
    s->OpenMenPerAreaTable();
    EXPECT_TRUE(s->MenPerAreaUnavailable);
    // DataFolder stays the branch folder; the crew opening does not switch it elsewhere.
    EXPECT_EQ(DataFolder, folder);
    EXPECT_EQ(caption, "Men Per Area (missing MenPerArea.mdb)");
    EXPECT_FALSE(enabled);
    EXPECT_EQ(f.prompter.lastText(), "Could not find the MenPerArea.mdb table in " + folder);
    EXPECT_EQ(f.prompter.lastCaption(), "File not found");
    EXPECT_EQ(s->GetMenForArea("Branchline"), 1);
    // The crew file is reported missing and is not created.
    EXPECT_FALSE(QFileInfo::exists(folder + "MenPerArea.mdb"));
}

// An obsolete crew file in the program folder is removed by its name in the
// folder held: a link there goes, never the file it leads to.
TEST(WarehouseSideTables, AnObsoleteCrewFileInTheProgramFolderGoesByItsName)
{
    Opened o;
    ASSERT_EQ(o.s->OpenWarehouseDatabase(), OpenWarehouseResult::Opened);
    OpenJobList(*o.s);
    // Crew rows, but no System table: a file of an old version.
    const QString elsewhere = o.f.folders.root() + "elsewhere/MenPerArea.mdb";
    ASSERT_TRUE(QDir().mkpath(o.f.folders.root() + "elsewhere"));
    OpenSqlite(elsewhere)->execute("CREATE TABLE Men (Area TEXT, Men INTEGER, SortOrder INTEGER)");
    const qint64 size = QFileInfo(elsewhere).size();
    const QString crew = ProgramFolder + "MenPerArea.mdb";
    ASSERT_TRUE(QFile::link(elsewhere, crew));
    // DataFolder is pointed at the program folder so the crew opening finds the link there.
    DataFolder = ProgramFolder;
    o.s->OpenMenPerAreaTable();
    EXPECT_EQ(o.f.prompter.lastCaption(), "Re-Installation required");
    struct stat st {};
    // The link itself is gone, and its target keeps its size.
    EXPECT_NE(::lstat(QFile::encodeName(crew).constData(), &st), 0);
    EXPECT_EQ(QFileInfo(elsewhere).size(), size);
}

TEST(WarehouseSideTables, RenameAndDeleteMoveNothingOnAFailure)
{
    Opened o;
    ASSERT_EQ(o.s->OpenWarehouseDatabase(), OpenWarehouseResult::Opened);
    Connection &c = *o.s->aconTarnwick();
    c.execute("INSERT INTO Drivers (Initials, Warehouse) VALUES ('AB', '0101')");
    // Rows in two side tables before the rename, to show that neither moves when a later statement
    // fails.
    c.execute("INSERT INTO LaborTally (JobID, Warehouse) VALUES ('J1', '0101')");
    // The schedule file has no Men table: the third statement fails.
    EXPECT_THROW(o.s->RenameWarehouseRows("0101", "0999"), DbError);
    EXPECT_EQ(c.scalar("SELECT COUNT(*) FROM Drivers WHERE Warehouse = '0101'").toInt(), 1);
    EXPECT_EQ(c.scalar("SELECT COUNT(*) FROM LaborTally WHERE Warehouse = '0101'").toInt(), 1);
    // The delete fails in the same way and removes nothing.
    EXPECT_THROW(o.s->DeleteWarehouseRows("0101"), DbError);
    EXPECT_EQ(c.scalar("SELECT COUNT(*) FROM Drivers").toInt(), 1);
    // With the table there, every side table moves; the codes are bound values.
    c.execute("CREATE TABLE Men (ID INTEGER PRIMARY KEY, Warehouse TEXT, Area TEXT, Men INTEGER, SortOrder INTEGER)");
    o.s->OldWarehouseCode = "0101";
    // A code with a quote moves cleanly, because the codes are bound as values.
    o.s->NewWarehouseCode = "O'Neil";
    o.s->RenameWarehouse();
    EXPECT_EQ(c.scalar("SELECT COUNT(*) FROM Drivers WHERE Warehouse = ?", {"O'Neil"}).toInt(), 1);
    EXPECT_EQ(c.scalar("SELECT COUNT(*) FROM LaborTally WHERE Warehouse = ?", {"O'Neil"}).toInt(), 1);
    o.s->DeleteWarehouseRows("O'Neil");
    EXPECT_EQ(c.scalar("SELECT COUNT(*) FROM Drivers").toInt(), 0);
}

TEST(WarehouseSideTables, DefaultCrewRowsOnlyWhenNone)
{
    TestFolders folders;
    const QString path = folders.dataFolder() + "crew.mdb";
    CreateCrewFile(path, "0101");
    auto c = OpenSqlite(path);
    // 0101 already has crew rows, so nothing is added; 0202 gets its rows the first time only.
    EXPECT_FALSE(AddDefaultCrewRowsOnce(*c, "0101"));
    EXPECT_TRUE(AddDefaultCrewRowsOnce(*c, "0202"));
    EXPECT_FALSE(AddDefaultCrewRowsOnce(*c, "0202"));
    // Six rows each for 0101 and 0202; the first of 0202's by SortOrder is Branchline with 1 man.
    EXPECT_EQ(c->scalar("SELECT COUNT(*) FROM Men").toInt(), 12);
    EXPECT_EQ(c->rows("SELECT Area, Men, SortOrder FROM Men WHERE Warehouse = '0202' ORDER BY SortOrder").first(),
              (QVariantList{"Branchline", 1, 1}));
}

// The combine flags of a file branch come from its crew file before the load
// is posted; where the crew data cannot be read they stay as they were.
TEST(WarehouseSideTables, CombineFlagsAreReadBeforeTheLoadIsPosted)
{
    struct Row {
        const char *what;
        std::function<void(Connection &crew)> change;   // on the crew file
        bool restricted;
        // The flags start as true, true, so the rows whose flags stay true show cases where the
        // crew file is not read.
        bool lines, welds;   // expected; the flags start as true, true
    };
    const QList<Row> rows = {
        {"lines combined", [](Connection &c) { c.execute("UPDATE System SET CombineLineNipple=1"); }, false, true, false},
        {"welds combined", [](Connection &c) { c.execute("UPDATE System SET CombineWeldNonWeld=1"); }, false, false, true},
        {"neither", [](Connection &) {}, false, false, false},
        {"no settings row", [](Connection &c) { c.execute("DELETE FROM System"); }, false, true, true},
        {"obsolete file without System", [](Connection &c) { c.execute("DROP TABLE System"); }, false, true, true},
        {"restricted session", [](Connection &) {}, true, true, true},
        {"no crew file", nullptr, false, true, true},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        WarehouseFixture f;
        // A crew file is made only for rows that change it; the null change leaves the branch
        // without one.
        const QString file = f.makeFileBranch("0101", r.change != nullptr);
        if (r.change)
            r.change(*OpenSqlite(QFileInfo(file).path() + "/" + kCrewFileName));
        f.makeList({{"0101", "North", file, true}});
        auto s = f.session();
        // A restricted session leaves the flags as they were.
        s->options.RestrictedSession = r.restricted;
        ASSERT_EQ(s->OpenBranchList(), OpenBranchListResult::Opened);
        LinesNipplesCombined = true;
        WeldMainsCombined = true;
        ASSERT_EQ(s->OpenWarehouseDatabase(), OpenWarehouseResult::Opened);
        ASSERT_TRUE(f.target.received(WM_LOADSCHEDULE));
        EXPECT_EQ(LinesNipplesCombined, r.lines);
        EXPECT_EQ(WeldMainsCombined, r.welds);
        // No box appears during the opening itself; a missing crew file is reported by the crew
        // opening later.
        EXPECT_TRUE(f.prompter.boxes.isEmpty()) << f.prompter.lastText().toStdString();   // the crew opening reports
    }
    // The globals are reset, as they outlive the test.
    LinesNipplesCombined = false;
    WeldMainsCombined = false;
}

// The daily opening, as root, of a branch whose job.qsd a shop user replaced
// by a link: to a root-only database of one table, or to another branch's
// root-only schedule, the branch is not opened, the file keeps every byte and
// the box names the link. A link another account made to a schedule that
// account owns still opens, and the branch works on that schedule.
TEST(WarehouseSession, AScheduleLinkIsFollowedOnlyToWhatItsMakerOwns)
{
    // The test is skipped unless it runs as root, since only root can hand files and links to
    // other accounts.
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root can hand links to other accounts";
    const struct passwd *nobodyEntry = ::getpwnam("nobody");
    const struct passwd *daemonEntry = ::getpwnam("daemon");
    ASSERT_TRUE(nobodyEntry && daemonEntry);
    const uid_t nobody = nobodyEntry->pw_uid, daemon = daemonEntry->pw_uid;
    struct Case {
        const char *name;
        uid_t linkMaker;
        uid_t fileOwner;
        bool oneTable;  // else another branch's schedule
        bool opens;
    };
    // A link to a file its own maker owns opens; a link to a file owned by someone else, here
    // root, does not.
    const Case cases[] = {
        {"a shop user's link to a root-only database of one table", nobody, 0, true, false},
        {"a shop user's link to another branch's root-only schedule", nobody, 0, false, false},
        {"another account's link to a schedule it owns", daemon, daemon, false, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        WarehouseFixture f;
        const QString other = f.makeFileBranch("0202");
        const QString secret = c.oneTable ? f.folders.root() + "private/data.db" : other;
        if (c.oneTable) {
            QDir().mkpath(f.folders.root() + "private");
            OpenSqlite(secret)->execute("CREATE TABLE Secrets (Name TEXT)");
        }
        // The target gets the case's owner and mode 0600, so only that owner can read it.
        ASSERT_EQ(::chown(QFile::encodeName(secret).constData(), c.fileOwner, gid_t(-1)), 0);
        ASSERT_EQ(::chmod(QFile::encodeName(secret).constData(), 0600), 0);
        const QString folder = f.folders.root() + "branches/0101/";
        QDir().mkpath(folder);
        const QString link = folder + "job.qsd";
        ASSERT_EQ(::symlink(QFile::encodeName(secret).constData(), QFile::encodeName(link).constData()), 0);
        // lchown changes the link itself and not its target, so the link appears to be made by
        // that account.
        ASSERT_EQ(::lchown(QFile::encodeName(link).constData(), c.linkMaker, gid_t(-1)), 0);
        // The target's bytes are kept to show the refused opening left it unchanged.
        const QByteArray before = TestFolders::readFile(secret);
        f.makeList({{"0101", "North", link, true}});
        auto s = f.session();
        ASSERT_EQ(s->OpenBranchList(), OpenBranchListResult::Opened);
        if (!c.opens) {
            EXPECT_EQ(s->OpenWarehouseDatabase(), OpenWarehouseResult::ConnectFailed);
            ASSERT_EQ(f.prompter.boxes.size(), 1);
            EXPECT_EQ(f.prompter.lastText(), UntrustedLinkText(link));
            EXPECT_FALSE(s->scheduleConnected());
            EXPECT_FALSE(f.target.received(WM_LOADSCHEDULE));
            EXPECT_EQ(TestFolders::readFile(secret), before);
            // No journal beside the target shows no write was started on it.
            EXPECT_FALSE(QFileInfo::exists(secret + "-journal"));
            continue;
        }
        ASSERT_EQ(s->OpenWarehouseDatabase(), OpenWarehouseResult::Opened) << f.prompter.lastText().toStdString();
        EXPECT_TRUE(f.prompter.boxes.isEmpty()) << f.prompter.lastText().toStdString();
        ASSERT_TRUE(s->scheduleConnected());
        s->aconTarnwick()->execute("INSERT INTO JobHeader (JobNumber) VALUES ('LINKED-1')");
        // The schedule is closed before its target is read again through a connection of its own.
        s->CloseJobDatabase(DataFolder, ScheduleFileName);
        const auto rows = OpenSqlite(secret)->rows("SELECT COUNT(*) FROM JobHeader WHERE JobNumber = 'LINKED-1'");
        EXPECT_EQ(rows.value(0).value(0).toInt(), 1);
        // The branch path is still a link, not replaced by a copy of the schedule.
        EXPECT_TRUE(QFileInfo(link).isSymLink());
    }
}
