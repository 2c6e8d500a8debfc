// tarnwick-sample <folder>: writes a program folder to start the program on
// (TARNWICK_PROGRAM_FOLDER=<folder>): a branch list with one branch, a site
// file without passwords, and the schedule and crew-size files in
// <folder>/data/.
#include "datastore/SampleProgramFolder.h"
#include "jobs/JobStoreRules.h"
#include "platform/db/Connection.h"
#include "platform/db/Dataset.h"
#include "platform/db/DbError.h"

#include <QCoreApplication>
#include <QDate>
#include <QTextStream>

namespace {

// Each job saved again through the record rules, as the program saves it,
// with the sample's own stamps kept: the combined and derived fields are
// there before the branch is ever opened (a report may read them first).
void DeriveSampleJobs(const QString &schedulePath, const QString &warehouse)
{
    Connection c;
    ConnectionSettings cs;
    cs.kind = StoreKind::Sqlite;
    cs.filePath = schedulePath;
    c.open(cs);
    JobRuleContext ctx;
    ctx.BulkUpdate = true;
    ctx.CurrentWarehouse = warehouse;
    Dataset list;
    list.setConnection(&c);
    ApplyJobHeaderFieldTypes(list);
    list.setSql(QStringLiteral("SELECT * FROM JobHeader ORDER BY ID"));
    list.open();
    AttachJobRecordRules(list, ctx);
    try {
        TransactionGuard tx(c);
        for (int r = 0; r < list.recordCount(); ++r) {
            list.moveTo(r);
            list.edit();
            // Truck written back as it is, so that the row counts as changed.
            list.setValue(QStringLiteral("Truck"), list.value(QStringLiteral("Truck")));
            list.post();
        }
        tx.commit();
    } catch (...) {
        DetachJobRecordRules(list);
        throw;
    }
    DetachJobRecordRules(list);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTextStream err(stderr);
    QTextStream out(stdout);
    const QStringList args = QCoreApplication::arguments();
    if (args.size() != 2 || args.at(1).startsWith('-')) {
        err << "usage: tarnwick-sample <folder>\n"
               "Writes a sample program folder: Locations.mdb with the branch 0001 \"Sample\",\n"
               "Site.ini with no rights password set, and data/job.qsd and data/MenPerArea.mdb.\n";
        return 2;
    }
    try {
        const SampleFolderSummary s = WriteSampleProgramFolder(args.at(1), QDate::currentDate());
        DeriveSampleJobs(s.scheduleFilePath, QStringLiteral("0001"));
        out << "Sample program folder written:\n  " << s.branchListPath << "\n  " << s.scheduleFilePath << " ("
            << s.jobCount << " jobs)\n  " << s.crewFilePath << "\n  " << s.siteFilePath
            << " (no rights password set; set one with: tarnwick-passwd " << s.siteFilePath << " <level>)\n";
        return 0;
    } catch (const DbError &e) {
        err << "tarnwick-sample: " << e.message() << "\n";
        return 1;
    }
}
