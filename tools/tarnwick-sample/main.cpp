// tarnwick-sample <folder>: writes a program folder to start the program on
// (TARNWICK_PROGRAM_FOLDER=<folder>): a branch list with one branch, a site
// file without passwords, and the schedule and crew-size files in
// <folder>/data/.
#include "datastore/SampleProgramFolder.h"
#include "platform/db/DbError.h"

#include <QCoreApplication>
#include <QDate>
#include <QTextStream>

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
        out << "Sample program folder written:\n  " << s.branchListPath << "\n  " << s.scheduleFilePath << " ("
            << s.jobCount << " jobs)\n  " << s.crewFilePath << "\n  " << s.siteFilePath
            << " (no rights password set; set one with: tarnwick-passwd " << s.siteFilePath << " <level>)\n";
        return 0;
    } catch (const DbError &e) {
        err << "tarnwick-sample: " << e.message() << "\n";
        return 1;
    }
}
