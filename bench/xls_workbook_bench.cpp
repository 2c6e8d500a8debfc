// A 20,000-row by 29-column workbook opened, edited in one cell and saved
// in place through the opened-workbook editor, against a plain copy of the
// same file. The committed LibreOffice order list with hostile defined
// names (using each other 1,300 times, or joining each other's texts 200
// times) given the row insert of the order-list transfer and saved, against
// the same edit of the list as committed.
#include "bench/BenchTiming.h"
#include "platform/xls/BiffWorkbook.h"
#include "platform/xls/XlsWorkbookEditor.h"
#include "platform/HeapThresholds.h"
#include "tests/platform/xls/RewrittenNames.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace {

constexpr int kRows = 20000;
constexpr int kColumns = 29;

QTemporaryDir &Dir()
{
    static QTemporaryDir dir;
    return dir;
}

QString Source()
{
    static const QString path = [] {
        const QString p = Dir().path() + QStringLiteral("/orders.xls");
        BiffWorkbook wb;
        for (int r = 0; r < kRows; ++r)
            for (int c = 0; c < kColumns; ++c) {
                if (c % 3 == 0)
                    wb.setText(r, c, QStringLiteral("job %1 / %2").arg(r % 500).arg(c), nullptr);
                else
                    wb.setNumber(r, c, r * 0.5 + c, nullptr);
            }
        wb.save(p, nullptr);
        return p;
    }();
    return path;
}

void BM_OpenEditSaveAgainstCopy(benchmark::State &state)
{
    const QString source = Source();
    const QString target = Dir().path() + QStringLiteral("/edited.xls");
    const QString copy = Dir().path() + QStringLiteral("/copy.xls");
    double edited = 0, copied = 0;
    for (auto _ : state) {
        QFile::remove(target);
        QFile::copy(source, target);
        edited += Seconds([&] {
            XlsWorkbookEditor ed;
            QString sheet;
            QString error;
            if (!ed.open(target, sheet, &error) || !ed.setCell(5, 5, 42.0, XlsWorkbookEditor::WriteNumber, &error)
                || !ed.save(&error))
                state.SkipWithError(error.toStdString().c_str());
        });
        QFile::remove(copy);
        copied += Seconds([&] { QFile::copy(source, copy); });
    }
    ReportRatio(state, "open_save_s", edited, "copy_s", copied);
}
BENCHMARK(BM_OpenEditSaveAgainstCopy)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

QByteArray OrderList()
{
    QFile f(QStringLiteral(XLS_FIXTURE_DIR "/relative_order_list_lo.xls"));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Two rows inserted in the list and a job's count written, then saved.
bool InsertAndSave(const QString &file, const QByteArray &bytes, QString *error)
{
    {
        QFile f(file);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size())
            return false;
    }
    XlsWorkbookEditor ed;
    QString sheet = QStringLiteral("Order List");
    return ed.open(file, sheet, error) && ed.insertSheetRows(10, 2, error)
           && ed.setCell(10, 3, 50.0, XlsWorkbookEditor::WriteNumber, error) && ed.save(error);
}

// Argument: 0 names using each other 1,300 times, 1 joining each other's
// texts 200 times.
void BM_OrderListHostileNamesSave(benchmark::State &state)
{
    const bool joined = state.range(0) == 1;
    const QByteArray plain = OrderList();
    const QByteArray hostile = joined ? rewrittennames::withJoinedNames(plain, 200)
                                      : rewrittennames::withNestedNames(plain, 1300);
    if (hostile.isEmpty()) {
        state.SkipWithError("the committed order list could not be read");
        return;
    }
    const QString file = Dir().path() + QStringLiteral("/names.xls");
    double saved = 0, baseline = 0;
    QString error;
    for (auto _ : state) {
        saved += Seconds([&] {
            if (!InsertAndSave(file, hostile, &error))
                state.SkipWithError(error.toStdString().c_str());
        });
        baseline += Seconds([&] {
            if (!InsertAndSave(file, plain, &error))
                state.SkipWithError(error.toStdString().c_str());
        });
    }
    ReportRatio(state, "save_s", saved, "plain_list_s", baseline);
}
BENCHMARK(BM_OrderListHostileNamesSave)->ArgName("joined")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)
    ->Iterations(5)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    SetProgramHeapThresholds();   // as the program sets its heap at its start
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
