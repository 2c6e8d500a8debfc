#pragma once
// A program folder a newcomer can start on: a branch list with one branch
// ("0001" "Sample"), a site file with every setting empty (no rights password
// set), and in its data folder a crew-size file and a schedule with a few
// dozen jobs over this week, next week and no date.

#include <QDate>
#include <QString>

struct SampleFolderSummary {
    QString branchListPath;
    QString scheduleFilePath;
    QString crewFilePath;
    QString siteFilePath;
    int jobCount = 0;
};

// Writes the sample under `folder` (made when missing) with dates around
// `today`. Refuses, changing nothing, when any of its files exists already.
// Throws DbError with a clear message on failure.
SampleFolderSummary WriteSampleProgramFolder(const QString &folder, const QDate &today);
