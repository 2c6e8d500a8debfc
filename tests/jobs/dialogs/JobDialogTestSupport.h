#pragma once
// Shared ground of the job dialog tests: a schedule on either store, the
// column lists as the main window builds them, a branch list file, a message
// target that records what it gets, and a way to act inside a modal dialog.
#include "app/JobDialogColumns.h"
#include "common/DateTexts.h"
#include "platform/MessageNumbers.h"
#include "tests/jobs/JobStoreTestSupport.h"
#include "tests/support/RecordingPrompter.h"

#include <QApplication>
#include <QDialog>
#include <QTimer>

#include <cmath>
#include <functional>

namespace jobdialog_test {

using namespace jobstore_test;

// Records every main-window message posted to it.
class MainSink : public QObject {
public:
    MainSink()
    {
        m_table = new MessageHandlerTable(this);
        for (const MessageName &m : MainWindowMessages)
            m_table->add(m.number, [this](WindowMessage &w) { received << w.msg; });
    }
    QList<unsigned> drain()
    {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        QList<unsigned> out = received;
        received.clear();
        return out;
    }
    QList<unsigned> received;

private:
    MessageHandlerTable *m_table;
};

// Runs the dialog modally; `act` runs once it shows. Answers exec()'s result.
inline int RunModal(QDialog &dialog, const std::function<void()> &act)
{
    QTimer poll;
    bool done = false;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (done || !dialog.isVisible())
            return;
        done = true;
        poll.stop();
        act();
    });
    poll.start(10);
    return dialog.exec();
}

class JobDialogFixture : public StoreFixture {
protected:
    void SetUp() override
    {
        StoreFixture::SetUp();
        if (HasFatalFailure() || IsSkipped())
            return;
        BuildJobDialogColumnLists();
        clock = std::make_unique<ScopedTestClock>(std::floor(Now()) + 0.5);
    }
    void TearDown() override
    {
        clock.reset();
        StoreFixture::TearDown();
    }
    // A branch list beside the program with the rows given (code, name), in
    // SortOrder.
    QString writeBranchList(const QList<QPair<QString, QString>> &rows)
    {
        const QString path = m_folders.programFolder() + "Locations.mdb";
        Connection list;
        list.open(SqliteConnectionSettings(path));
        list.execute("CREATE TABLE Branches (ID INTEGER PRIMARY KEY AUTOINCREMENT, Warehouse TEXT, Name TEXT, "
                     "SortOrder INTEGER)");
        int order = 1;
        for (const auto &r : rows)
            list.execute("INSERT INTO Branches (Warehouse, Name, SortOrder) VALUES (?, ?, ?)", {r.first, r.second, order++});
        return path;
    }
    // The stamp the dialogs write, as a day serial.
    double stampOf(qint64 id) { return dateOf(id, "LastUpdated"); }
    bool stampedNow(qint64 id) { return std::abs(stampOf(id) - Now()) < 1.0 / 86400.0; }

    RecordingPrompter prompter;
    MainSink sink;
    std::unique_ptr<ScopedTestClock> clock;
};

} // namespace jobdialog_test
