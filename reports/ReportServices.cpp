#include "reports/ReportServices.h"

#include "common/MessageBoxes.h"

#include <QCheckBox>
#include <QDateEdit>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

QPointer<TfrmReport> frmReport;
QPointer<TfrmLaborTallyReport> frmLaborTallyReport;

namespace {

void AddNotice(TBaseDialog *dlg, QVBoxLayout *layout, const QString &caption)
{
    layout->addWidget(new QLabel(caption + QStringLiteral(" is not available in this version."), dlg->body()));
    auto *ok = new QPushButton(QStringLiteral("OK"), dlg->body());
    ok->setObjectName(QStringLiteral("btnOk"));
    layout->addWidget(ok, 0, Qt::AlignRight);
    QObject::connect(ok, &QPushButton::clicked, dlg, [dlg] { dlg->setModalResult(mrOk); });
}

} // namespace

TfrmReport::TfrmReport(QWidget *caller) : TBaseDialog(caller, QStringLiteral("Reports"))
{
    setObjectName(QStringLiteral("frmReport"));
    AddNotice(this, new QVBoxLayout(body()), QStringLiteral("Reports"));
    resize(360, 120);
}

void TfrmReport::setSortColumn(int index, int order)
{
    m_context.SortColumnIndex = index;
    m_context.SortColumnOrder = order;
}
