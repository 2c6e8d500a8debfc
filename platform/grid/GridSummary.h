#pragma once
// Summary items of a grid: a count or a sum over one column, shown with a
// display format. The footer of the whole view and the footer of each group
// level hold one list of items each (see GridGroupModel).

#include <QString>
#include <QVariant>
#include <QVector>

enum class GridSummaryKind { Count, Sum };

struct GridSummaryItem {
    int column = -1;                          // model column the item belongs to
    GridSummaryKind kind = GridSummaryKind::Sum;
    QString format;                           // see FormatGridSummary
};

// The number a value adds to a sum: numbers as they are, booleans 1/0,
// numeric text as read ("." decimal point); anything else (null, dates,
// other text) counts as 0.
double GridSummaryNumber(const QVariant &value);

// Text of a summary value under a display format:
//   ""            the plain number (general format, "." decimal point);
//   ",0"          whole number with thousands separators ("1,234");
//   "0.00", "#,##0.0#" and the like: "0" a digit always shown, "#" a digit
//                 shown when needed, "." the decimal point, "," anywhere in
//                 the digits: thousands separators;
//   text around the digits is kept ("Total: ,0"); text in double or single
//   quotes is taken literally;
//   a format without any digit placeholder shows only its own text, so a
//   count formatted "Day totals" reads "Day totals".
// Values are rounded to the shown decimals with halves to the even neighbour.
QString FormatGridSummary(double value, const QString &format);
// Whether a format shows the number (empty, or with digit placeholders) and
// not only its own text, as a count labelled "Day totals" does.
bool GridSummaryShowsNumber(const QString &format);
