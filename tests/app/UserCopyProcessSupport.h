#pragma once
// Copies of one user in processes of their own (app_user_copy_child), each
// on its schedules, closed one after another; what the schedules' Users
// tables hold after each closing.
#include <QCoreApplication>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

namespace user_copies_test {

inline QString ChildExe()
{
#ifdef TARNWICK_USER_COPY_CHILD
    return QStringLiteral(TARNWICK_USER_COPY_CHILD);
#else
    return QCoreApplication::applicationDirPath() + "/app_user_copy_child";
#endif
}

struct CopiesCase {
    const char *name;
    // The schedule labels each copy opens; a label ending in "*" is a
    // schedule whose load failed in that copy (cached, never registered on).
    std::vector<QStringList> copies;
    std::vector<int> closeOrder;            // the copies, in the order they close
    std::vector<QMap<QString, int>> rows;   // the user's rows per label after each closing
    // Copies killed before the closing starts (their rows stay behind).
    std::vector<int> killed = {};
};

inline QString BaseLabel(const QString &label)
{
    return label.endsWith(QLatin1Char('*')) ? label.chopped(1) : label;
}

// The cases every store runs, on schedules "A" and "B".
inline std::vector<CopiesCase> CopiesCases()
{
    using Rows = QMap<QString, int>;
    return {
        {"two schedules, the first closes first", {{"A"}, {"B"}}, {0, 1}, {Rows{{"A", 0}, {"B", 1}}, Rows{{"A", 0}, {"B", 0}}}},
        {"two schedules, the second closes first", {{"A"}, {"B"}}, {1, 0}, {Rows{{"A", 1}, {"B", 0}}, Rows{{"A", 0}, {"B", 0}}}},
        {"one schedule", {{"A"}, {"A"}}, {0, 1}, {Rows{{"A", 1}, {"B", 0}}, Rows{{"A", 0}, {"B", 0}}}},
        {"a copy on both schedules and one on B", {{"A", "B"}, {"B"}}, {0, 1},
         {Rows{{"A", 0}, {"B", 1}}, Rows{{"A", 0}, {"B", 0}}}},
        {"one on B and a copy on both schedules", {{"A", "B"}, {"B"}}, {1, 0},
         {Rows{{"A", 1}, {"B", 1}}, Rows{{"A", 0}, {"B", 0}}}},
        // The second copy's load of B failed: B's row is the first copy's.
        {"one on B and one whose load of B failed", {{"B"}, {"A", "B*"}}, {1, 0},
         {Rows{{"A", 0}, {"B", 1}}, Rows{{"A", 0}, {"B", 0}}}},
        // No other copy on B (the one there was killed, its row left
        // behind): the exit of the copy whose load of B failed removes it.
        {"alone with a load of B that failed", {{"B"}, {"B*"}}, {1}, {Rows{{"A", 0}, {"B", 0}}}, {0}},
    };
}

// Runs one case: schedule(label) gives the child's argument for a schedule,
// rowsOf(label) counts the user's rows there.
inline void RunCopiesCase(const CopiesCase &c, const QString &userName,
                          const std::function<QString(const QString &)> &schedule,
                          const std::function<int(const QString &)> &rowsOf)
{
    SCOPED_TRACE(c.name);
    std::vector<std::unique_ptr<QProcess>> copies;
    for (const QStringList &labels : c.copies) {
        auto p = std::make_unique<QProcess>();
        QStringList args{userName};
        for (const QString &l : labels)
            args << (l == BaseLabel(l) ? schedule(l) : QStringLiteral("failed:") + schedule(BaseLabel(l)));
        p->start(ChildExe(), args);
        ASSERT_TRUE(p->waitForStarted(10000)) << p->errorString().toStdString();
        // Started one after another: each copy has registered before the next starts.
        QByteArray out;
        while (!out.contains("ready\n") && p->state() == QProcess::Running && p->waitForReadyRead(30000))
            out += p->readAllStandardOutput();
        ASSERT_TRUE(out.contains("ready\n")) << p->readAllStandardError().toStdString();
        copies.push_back(std::move(p));
    }
    for (const QStringList &labels : c.copies)
        for (const QString &l : labels)
            EXPECT_EQ(rowsOf(BaseLabel(l)), 1) << "one row per schedule while both run: " << l.toStdString();
    for (int k : c.killed) {
        QProcess &p = *copies[size_t(k)];
        p.kill();
        ASSERT_TRUE(p.waitForFinished(30000));
        for (const QString &l : c.copies[size_t(k)])
            EXPECT_EQ(rowsOf(BaseLabel(l)), 1) << "a killed copy leaves its row: " << l.toStdString();
    }
    for (size_t i = 0; i < c.closeOrder.size(); ++i) {
        QProcess &p = *copies[size_t(c.closeOrder[i])];
        p.closeWriteChannel();
        ASSERT_TRUE(p.waitForFinished(30000));
        EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
        EXPECT_TRUE(p.readAllStandardOutput().contains("closed")) << i;
        for (auto it = c.rows[i].cbegin(); it != c.rows[i].cend(); ++it)
            EXPECT_EQ(rowsOf(it.key()), it.value()) << "after closing " << i + 1 << ", schedule " << it.key().toStdString();
    }
}

} // namespace user_copies_test
