#pragma once
// Branch rows are written with only the fields a test cares about.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
// Shared pieces of the branch-list and warehouse-session tests: a program
// folder with a branch list, file branches with their schedule and crew files,
// and a message target that records what is posted to it.
#include "common/ProgramGlobals.h"
#include "datastore/ScheduleDatabase.h"
#include "datastore/WarehouseSession.h"
#include "platform/MessageNumbers.h"
#include "platform/db/Connection.h"
#include "tests/support/RecordingPrompter.h"
#include "tests/support/TestFolders.h"

#include <QCoreApplication>
#include <QDir>
#include <QList>
#include <memory>

class MessageRecorder : public QObject {
public:
    QList<WindowMessage> messages;
    bool event(QEvent *e) override
    {
        if (e->type() == WindowMessageEvent::eventType()) {
            messages << static_cast<WindowMessageEvent *>(e)->message;
            return true;
        }
        return QObject::event(e);
    }
    QList<unsigned> numbers()
    {
        QCoreApplication::processEvents();
        QList<unsigned> out;
        for (const WindowMessage &m : messages)
            out << m.msg;
        return out;
    }
    bool received(unsigned msg) { return numbers().contains(msg); }
    void clear()
    {
        QCoreApplication::processEvents();
        messages.clear();
    }
};

inline std::unique_ptr<Connection> OpenSqlite(const QString &path)
{
    auto c = std::make_unique<Connection>();
    ConnectionSettings s;
    s.kind = StoreKind::Sqlite;
    s.filePath = path;
    c->open(s);
    return c;
}

struct BranchRow {
    QString code;
    QString name;
    QString folder;        // full path of the schedule file, or empty
    bool selected = false;
    bool sql = false;
    QString server, database, user, password, passcode;
    int mainColor = 0xFFFFFF;
};

inline void InsertBranch(Connection &c, const BranchRow &b, int sortOrder)
{
    c.execute("INSERT INTO Branches (Warehouse, Name, Folder, Selected, MainColor, SortOrder, SqlSvr, SQLServer, "
              "SQLDatabase, SQLUser, SQLPassword, Passcode) VALUES (?,?,?,?,?,?,?,?,?,?,?,?)",
              {b.code, b.name, b.folder, b.selected ? 1 : 0, b.mainColor, sortOrder, b.sql ? 1 : 0, b.server,
               b.database, b.user, b.password.isEmpty() ? QVariant() : QVariant(b.password), b.passcode});
}

// A program folder whose Locations.mdb holds the branches.
class WarehouseFixture {
public:
    TestFolders folders;
    RecordingPrompter prompter;
    MessageRecorder target;

    WarehouseFixture()
    {
        ProgramFolder = folders.programFolder();
        DataFolder.clear();
        ScheduleFileName = kScheduleFileName;
        IsSqlServer = false;
        CurrentWarehouse.clear();
        CurrentWarehouseName.clear();
        NoneWarehouseMode = false;
    }
    QString listPath() const { return folders.programFolder() + kBranchListFileName; }
    QString templatePath() const { return folders.programFolder() + kBranchTemplateFileName; }

    void makeList(const QList<BranchRow> &rows)
    {
        CreateBranchList(listPath());
        auto c = OpenSqlite(listPath());
        int order = 1;
        for (const BranchRow &b : rows)
            InsertBranch(*c, b, order++);
    }
    // A file branch: its folder with job.qsd and MenPerArea.mdb.
    QString makeFileBranch(const QString &code, bool withCrew = true)
    {
        const QString folder = folders.root() + "branches/" + code + "/";
        QDir().mkpath(folder);
        CreateScheduleFile(folder + kScheduleFileName);
        if (withCrew)
            CreateCrewFile(folder + kCrewFileName, code);
        return folder + kScheduleFileName;
    }
    std::unique_ptr<WarehouseSession> session()
    {
        auto s = std::make_unique<WarehouseSession>(&target);
        return s;
    }
};
