// A 20,000-row by 29-column workbook opened, edited in one cell and saved
// in place through the opened-workbook editor, against a plain copy of the
// same file.
#include "bench/BenchTiming.h"
#include "platform/xls/BiffWorkbook.h"
#include "platform/xls/XlsWorkbookEditor.h"
#include "platform/HeapThresholds.h"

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

} // namespace

int main(int argc, char **argv)
{
    SetProgramHeapThresholds();   // as the program sets its heap at its start
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
