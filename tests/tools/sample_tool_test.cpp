// The sample tool writes its jobs as the program saves them: the combined
// and derived fields filled, the sample's own stamps kept.
#include "platform/db/Connection.h"
#include "tests/support/TestFolders.h"

#include <QProcess>

#include <gtest/gtest.h>

// The sample tool runs on a fresh folder under the test root, and the test then opens the SQLite
// job file it wrote at data/job.qsd.
TEST(SampleTool, JobsCarryTheirDerivedFieldsBeforeTheBranchIsOpened)
{
    TestFolders tf;
    const QString folder = tf.root() + "sample";
    QProcess p;
    p.start(QStringLiteral(TARNWICK_SAMPLE_EXE), {folder});
    // The tool gets up to 60 seconds. A timeout fails here rather than at the exit-code check.
    ASSERT_TRUE(p.waitForFinished(60000));
    ASSERT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();

    Connection c;
    ConnectionSettings cs;
    cs.kind = StoreKind::Sqlite;
    cs.filePath = folder + "/data/job.qsd";
    c.open(cs);
    // Column positions used below: 0–2 are the line counts and their combined total, 3–5 the
    // welded counts and their total, 6–8 the fabrication values and their total, and 9–11 the
    // sample's stamps.
    const auto rows = c.rows(
        "SELECT LinePieces, NipplePieces, LineCombinedPieces, WeldedPieces, NonWeldedPieces, WeldedCombinedPieces, "
        "FabLine, FabNipple, FabLineCombined, LastUpdated, LastModifiedByLister, ListerName FROM JobHeader");
    ASSERT_GT(rows.size(), 30);
    for (const QVariantList &r : rows) {
        ASSERT_FALSE(r.value(2).isNull());
        EXPECT_EQ(r.value(2).toInt(), r.value(0).toInt() + r.value(1).toInt());
        ASSERT_FALSE(r.value(5).isNull());
        EXPECT_EQ(r.value(5).toInt(), r.value(3).toInt() + r.value(4).toInt());
        ASSERT_FALSE(r.value(8).isNull());
        // The fabrication fields are REAL, so the sum is compared within 1e-6 instead of exactly.
        EXPECT_NEAR(r.value(8).toDouble(), r.value(6).toDouble() + r.value(7).toDouble(), 1e-6);
        // The sample's own marks.
        EXPECT_FALSE(r.value(9).isNull());
        // The sample's rows must not be marked as last changed by the lister.
        EXPECT_EQ(r.value(10).toInt(), 0);
        EXPECT_EQ(r.value(11).toString(), "Sample");
    }
}
