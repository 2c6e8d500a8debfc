#pragma once
// Shared helpers of the grid tests: building item sources and writing a
// grouped model's visible rows as a short text.

#include "platform/DateSerial.h"
#include "platform/grid/GridGroupModel.h"

#include <QDate>
#include <QStandardItemModel>
#include <QStringList>

inline QVariant DayValue(int y, int m, int d, int h = 0, int mi = 0, int s = 0, int ms = 0)
{
    return QVariant::fromValue(TDateTime(EncodeDateSerial(y, m, d) + EncodeTimeSerial(h, mi, s, ms)));
}

inline QString DayText(const QVariant &v)
{
    if (v.isNull())
        return QStringLiteral("-");
    if (v.typeId() == QMetaType::QString)   // a text level's key
        return v.toString();
    return DateSerialToQDate(v.value<TDateTime>().value).toString(QStringLiteral("yyyy-MM-dd"));
}

// "[<day> ... ]" for each group (header opens, footer closes; "-" is the
// no-date group), records by the text of labelColumn. Without footers a
// group closes with nothing, so use GridFooterMode::AlwaysVisible.
inline QString GroupTree(const GridGroupModel &m, int labelColumn)
{
    QStringList parts;
    for (int row = 0; row < m.visibleRowCount(); ++row) {
        const GridVisibleRow &v = m.visibleRow(row);
        switch (v.kind) {
        case GridRowKind::GroupHeader:
            parts << "[" + DayText(m.group(v.group).value());
            break;
        case GridRowKind::GroupFooter:
            parts << QStringLiteral("]");
            break;
        case GridRowKind::Record:
            parts << m.sourceModel()->index(v.sourceRow, labelColumn).data(Qt::EditRole).toString();
            break;
        }
    }
    return parts.join(' ');
}

// A plain item model: one row per entry, values as EditRole data.
inline void FillRows(QStandardItemModel &model, const QList<QVariantList> &rows, int columns)
{
    model.clear();
    model.setColumnCount(columns);
    for (const QVariantList &values : rows) {
        QList<QStandardItem *> items;
        for (int c = 0; c < columns; ++c) {
            auto *item = new QStandardItem;
            item->setData(values.value(c), Qt::EditRole);
            items << item;
        }
        model.appendRow(items);
    }
}
