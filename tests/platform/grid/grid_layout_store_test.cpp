// Stored grid layouts: round trip, the format check, tolerant restore and
// keys of others in the same section.
#include "platform/IniStore.h"
#include "platform/grid/GridBandLayout.h"
#include "platform/grid/GridLayoutStore.h"
#include "tests/platform/grid/GridLayoutSample.h"
#include "tests/support/TestFolders.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>

#include <gtest/gtest.h>

namespace {

// Everything a stored layout carries, as text, for comparing two layouts.
QString Snapshot(const GridBandLayout &l)
{
    // Bands are listed in display order with visibility and width, then each column by id with its
    // name, band/row/index, visibility, width, sort order, sort index and group index. Equal
    // snapshots mean two layouts agree on all of these.
    QStringList out;
    for (int b : l.bandOrder())
        out << QString("B%1:%2:%3").arg(b).arg(l.band(b).visible).arg(l.band(b).width);
    for (int id = 0; id < l.columnCount(); ++id) {
        const GridColumn &c = l.column(id);
        out << QString("%1:%2/%3/%4:%5:%6:%7:%8:%9")
                   .arg(c.name)
                   .arg(c.band)
                   .arg(c.row)
                   .arg(c.index)
                   .arg(c.visible)
                   .arg(c.width)
                   .arg(int(c.sortOrder))
                   .arg(c.sortIndex)
                   .arg(c.groupIndex);
    }
    return out.join(' ');
}

// Touches band order, visibility and width, and column placement, visibility, width, sorting and
// grouping. A round trip that dropped any one of them would show as a snapshot difference.
void ChangeEverything(GridBandLayout &l)
{
    l.moveBand(bOther, 1);
    l.setBandVisible(bNipple, false);
    l.setBandWidth(bLine, 333);
    l.moveColumn(cFabHours, bProject, 0, 0);
    l.moveColumn(cCompanyName, bProject, 1, 0);
    l.setColumnVisible(cJobNumber, false);
    l.setColumnVisible(cDayFull, true);
    l.setColumnWidth(cProjectName, 250);
    l.setColumnWidth(cFabCntNipple, 77);
    l.setColumnSortOrder(cWeight, GridSortOrder::Descending);
    l.setColumnSortOrder(cProjectName, GridSortOrder::Ascending);
    l.setColumnGroupIndex(cWeek, 0);
    l.setColumnGroupIndex(cDayFull, 1);
}

class GridLayoutStoreTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        BuildSampleLayout(m_layout);
        // m_other starts as the same sample design and serves as the unchanged reference until a
        // test restores into it.
        BuildSampleLayout(m_other);
        m_path = m_folders.dataFolder() + "View_test.ini";
        QDir().mkpath(m_folders.dataFolder());
    }
    QString fileText() const
    {
        QFile f(m_path);
        // An empty string when the file cannot be opened, so checks on its text simply fail.
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }

    TestFolders m_folders;
    GridBandLayout m_layout, m_other;
    QString m_path;
};

TEST_F(GridLayoutStoreTest, EverythingTheUserChangesRoundTrips)
{
    ChangeEverything(m_layout);
    ASSERT_TRUE(SaveGridLayoutToFile(m_layout, m_path));
    EXPECT_TRUE(fileText().contains("[Layouts]"));
    // The Format marker is what restore checks: a section with an older format or none is refused,
    // as AnUnreadableLayoutChangesNothing shows.
    EXPECT_TRUE(fileText().contains("Format=TcxGridBands"));
    EXPECT_TRUE(GridLayoutFileMentionsBands(m_path));

    // Without this difference, equality after the restore would prove nothing.
    ASSERT_NE(Snapshot(m_other), Snapshot(m_layout));
    QSignalSpy sorting(&m_other, &GridBandLayout::sortingChanged);
    QSignalSpy grouping(&m_other, &GridBandLayout::groupingChanged);
    ASSERT_TRUE(RestoreGridLayoutFromFile(m_other, m_path));
    EXPECT_EQ(Snapshot(m_other).toStdString(), Snapshot(m_layout).toStdString());
    EXPECT_EQ(m_other.sortKeys(), m_layout.sortKeys());
    EXPECT_EQ(m_other.groupColumns(), QVector<int>({cWeek, cDayFull}));
    // One sortingChanged and one groupingChanged for the whole restore, even though it sets sort
    // orders on two columns and group indices on two.
    EXPECT_EQ(sorting.count(), 1);
    EXPECT_EQ(grouping.count(), 1);

    // The same through a per-user key.
    GridBandLayout third;
    BuildSampleLayout(third);
    // Saving under a backslash key writes the file IniStore::keyFilePath names for that key. A key
    // containing ".." is refused, and restoring a key that was never saved fails.
    ASSERT_TRUE(SaveGridLayoutToKey(m_layout, "Software\\Tarnwick\\SavedLayoutA"));
    EXPECT_TRUE(QFile::exists(IniStore::keyFilePath("Software\\Tarnwick\\SavedLayoutA")));
    ASSERT_TRUE(RestoreGridLayoutFromKey(third, "Software\\Tarnwick\\SavedLayoutA"));
    EXPECT_EQ(Snapshot(third), Snapshot(m_layout));
    EXPECT_FALSE(SaveGridLayoutToKey(m_layout, "Software\\..\\Escape"));
    EXPECT_FALSE(RestoreGridLayoutFromKey(third, "Software\\Tarnwick\\NeverSaved"));
}

TEST_F(GridLayoutStoreTest, KeysOfOthersStayAndOurOwnAreReplaced)
{
    // A foreign key, a stale key in our own Column. form, a comment and another section, all
    // present before the save.
    m_folders.writeFile("data/View_test.ini",
                        "[Layouts]\n"
                        "tvJob.Version=5\n"
                        "Column.colGone=band=1;row=0\n"
                        "; a comment\n"
                        "[Settings]\n"
                        "ShowTotals=1\n");
    ASSERT_TRUE(SaveGridLayoutToFile(m_layout, m_path));
    IniStore store(m_path);
    EXPECT_EQ(store.readString("Layouts", "tvJob.Version"), "5");
    // A Column. key for a column the layout no longer has is removed, while the foreign
    // tvJob.Version key keeps its value.
    EXPECT_FALSE(store.valueExists("Layouts", "Column.colGone")) << "a stale key of ours goes";
    EXPECT_TRUE(store.valueExists("Layouts", "Column.colJobNumber"));
    EXPECT_TRUE(store.readBool("Settings", "ShowTotals"));
    EXPECT_TRUE(fileText().contains("; a comment"));

    // Saving again writes each of our keys once.
    ASSERT_TRUE(SaveGridLayoutToFile(m_layout, m_path));
    // A second save over the first replaces our keys rather than appending copies.
    EXPECT_EQ(fileText().count("Column.colJobNumber="), 1);
    EXPECT_EQ(fileText().count("Format="), 1);
}

TEST_F(GridLayoutStoreTest, AnUnreadableLayoutChangesNothing)
{
    ChangeEverything(m_layout);
    const QString before = Snapshot(m_layout);
    QSignalSpy changed(&m_layout, &GridBandLayout::changed);
    struct Case {
        const char *name;
        // Each case must fail and leave both the snapshot and the changed-signal count untouched.
        const char *content;   // nullptr: no file
    };
    const Case cases[] = {
        {"no file", nullptr},
        {"no Layouts section", "[Settings]\nShowTotals=1\n"},
        {"foreign layout without our format", "[Layouts]\ntvJob=TcxGridDBTableView\nColumn.colJobNumber=band=2\n"},
        {"older format", "[Layouts]\nFormat=TcxGridTableView\nColumn.colJobNumber=visible=1\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Removing first gives the "no file" case no file and every other case only its own
        // content.
        QFile::remove(m_path);
        if (c.content)
            m_folders.writeFile("data/View_test.ini", c.content);
        EXPECT_FALSE(RestoreGridLayoutFromFile(m_layout, m_path));
        EXPECT_EQ(Snapshot(m_layout), before);
        EXPECT_EQ(changed.count(), 0);
    }
    // The file now holds the older-format text, which does not count as mentioning bands. A
    // missing file does not count either.
    EXPECT_FALSE(GridLayoutFileMentionsBands(m_path));
    EXPECT_FALSE(GridLayoutFileMentionsBands(m_folders.dataFolder() + "missing.ini"));

    // A folder where the file should be: neither read nor written.
    QDir().mkpath(m_folders.dataFolder() + "folder.ini");
    // A folder at the path is neither restored from nor written to.
    EXPECT_FALSE(RestoreGridLayoutFromFile(m_layout, m_folders.dataFolder() + "folder.ini"));
    EXPECT_FALSE(SaveGridLayoutToFile(m_layout, m_folders.dataFolder() + "folder.ini"));
    m_folders.writeFile("data/plainfile", "x");
    // A path beneath an ordinary file cannot be written, and none of these failures alters the
    // layout.
    EXPECT_FALSE(SaveGridLayoutToFile(m_layout, m_folders.dataFolder() + "plainfile/view.ini"));
    EXPECT_EQ(Snapshot(m_layout), before);
}

TEST_F(GridLayoutStoreTest, RestoreIsTolerant)
{
    // m_other now differs from the design everywhere, so any setting the restore leaves alone
    // would show.
    ChangeEverything(m_other);   // current state differs from the design everywhere
    m_folders.writeFile("data/View_test.ini",
                        "[Layouts]\n"
                        "Format=TcxGridBands\n"
                        "Tool=someone else's key\n"
                        "Band.2=position=0;visible=0;width=abc\n"
                        "Band.17=position=0\n"
                        "Band.x=position=0\n"
                        "Column.colNoSuchColumn=band=0;row=0;index=0\n"
                        "Column.COLWEIGHT=width=99;sort=desc;sortIndex=0;unknown=5\n"
                        "Column.colLinePieces=band=0;row=1;index=0\n"
                        "Column.colFabCntLine=band=9;row=7;index=-4;visible=maybe;width=-5;sort=sideways\n");
    // Unknown keys, band numbers and names that match nothing, bad values and unknown attributes
    // must not make the whole restore fail.
    ASSERT_TRUE(RestoreGridLayoutFromFile(m_other, m_path));

    // Named things took the stored values; bad values kept the design.
    EXPECT_EQ(m_other.bandOrder(), QVector<int>({bNipple, bProject, bLine, bOther}));
    EXPECT_FALSE(m_other.band(bNipple).visible);
    EXPECT_EQ(m_other.band(bNipple).width, 0);
    // COLWEIGHT matches colWeight regardless of case, and unknown=5 is skipped.
    EXPECT_EQ(m_other.column(cWeight).width, 99);
    EXPECT_EQ(m_other.sortKeys(), QVector<GridSortKey>({{cWeight, Qt::DescendingOrder}}));
    // Every value in the colFabCntLine line is invalid, so each falls back to the design: band
    // bLine, row 0, index 0, visible, width 40.
    const GridColumn &oper = m_other.column(cFabCntLine);
    EXPECT_EQ(oper.band, bLine);
    EXPECT_EQ(oper.row, 0);
    EXPECT_EQ(oper.index, 0);
    EXPECT_TRUE(oper.visible);
    EXPECT_EQ(oper.width, 40);

    // Unmentioned things are as designed, not as they were before the restore.
    EXPECT_TRUE(m_other.band(bLine).visible);
    EXPECT_EQ(m_other.band(bLine).width, 0);
    // Restore starts from the design, so the ChangeEverything edits not named in the file are
    // undone as well.
    EXPECT_TRUE(m_other.column(cJobNumber).visible);
    EXPECT_EQ(m_other.column(cProjectName).width, 120);
    EXPECT_FALSE(m_other.column(cDayFull).visible);
    EXPECT_TRUE(m_other.groupColumns().isEmpty());
    EXPECT_EQ(m_other.bandRowColumns(bProject, 0, false), QVector<int>({cJobNumber, cProjectName, cCompanyName}));

    // The column stored in another band went back to its own band, on its stored row.
    const GridColumn &pieces = m_other.column(cLinePieces);
    // colLinePieces was stored in band 0, which test 464 shows to be bProject. The repair returns
    // it to bLine but keeps its stored row 1.
    EXPECT_EQ(pieces.band, bLine);
    EXPECT_EQ(pieces.row, 1);
    EXPECT_EQ(m_other.bandRowColumns(bProject, 1, false), QVector<int>({cFabHours}));

    // Without the repair it stays where the file put it.
    GridBandLayout board;
    BuildSampleLayout(board);
    // The explicit section name plus false turns the repair off.
    ASSERT_TRUE(RestoreGridLayoutFromFile(board, m_path, QStringLiteral("Layouts"), false));
    EXPECT_EQ(board.column(cLinePieces).band, bProject);
    EXPECT_EQ(board.bandRowColumns(bProject, 1, false), QVector<int>({cLinePieces, cFabHours}));
}

TEST_F(GridLayoutStoreTest, AFormatOnlySectionRestoresTheDesign)
{
    ChangeEverything(m_layout);
    // Lower-case section and key names still match. With nothing but the format key, the restore
    // yields the design, equal to the untouched m_other.
    m_folders.writeFile("data/View_test.ini", "[layouts]\nformat=tcxgridbands\n");
    ASSERT_TRUE(RestoreGridLayoutFromFile(m_layout, m_path));
    EXPECT_EQ(Snapshot(m_layout), Snapshot(m_other));
}

TEST_F(GridLayoutStoreTest, StoreToAnIniStoreSectionOfChoice)
{
    IniStore store(m_path);
    // Writes into section Grid2 of an existing store. StoredGridLayoutHasBands looks only at the
    // section it is given, so "Layouts" reports none.
    ASSERT_TRUE(StoreGridLayout(m_layout, store, "Grid2"));
    EXPECT_TRUE(StoredGridLayoutHasBands(store, "Grid2"));
    EXPECT_FALSE(StoredGridLayoutHasBands(store, "Layouts"));
    ChangeEverything(m_layout);
    ASSERT_TRUE(RestoreGridLayout(m_layout, store, "Grid2"));
    EXPECT_EQ(Snapshot(m_layout), Snapshot(m_other));
}

}  // namespace
