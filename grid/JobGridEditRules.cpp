/*
 * Edit rules for the job grid's cells: which columns share one validator, which keys the hours
 * editor accepts and which move rows, and how hours and special entries are turned into values.
 */
#include "grid/JobGridEditRules.h"

#include "common/TextParsers.h"

#include <QSet>
#include <qnamespace.h>

bool UsesSharedColumnValidator(const QString &columnName)
{
    // Built once, in lower case, so the lookup below ignores the case of the name it is given.
    static const QSet<QString> names = [] {
        QSet<QString> s;
        for (const char *n :
             {"colJobNumber",         "colOrrery",          "colProjectName",        "colCompanyName",
              "colFabCntLine",        "colFabCntLineCombined", "colLinePieces",      "colLineCombinedPieces",
              "colFabLine",           "colFabLineCombined", "colFabCntNipple",       "colNipplePieces",
              "colFabNipple",         "colFabCntWelded",    "colFabCntWeldedCombined", "colWeldedPieces",
              "colWeldedCombinedPieces", "colFabWelded",    "colFabWeldedCombined",  "colFabCntNonWelded",
              "colNonWeldedPieces",   "colFabNonWelded",    "colFabCntOutlets",      "colOutletsPieces",
              "colFabOutlets",        "colFabCntHanger",    "colHangerPieces",       "colFabHanger",
              "colWeight",            "colShipVia",         "colDateReqd",           "colNotes",
              "colTruck",             "colTruckColorCode",  "colListerName",         "colDriver",
              "colFabHours"})
            s.insert(QString::fromLatin1(n).toLower());
        return s;
    }();
    return names.contains(columnName.toLower());
}

bool IsHoursKey(QChar c)
{
    return IsDigitChar(c) || c == QLatin1Char('.') || c == QLatin1Char(':') || c == QLatin1Char('/');
}

bool IsRowMoveKey(int key)
{
    return key == Qt::Key_Up || key == Qt::Key_Down || key == Qt::Key_PageUp || key == Qt::Key_PageDown;
}

const QRegularExpression &HoursEntryPattern()
{
    // Digits, then at most one '.', ':' or '/', then up to two digits: "12:30", ".5" and an empty
    // entry match, while "1:234" does not.
    static const QRegularExpression re(QStringLiteral("\\A[0-9]*[.:/]?[0-9]{0,2}\\z"));
    return re;
}

QString HoursEditorStartText(QChar typed)
{
    // A typed '/' opens the editor with "0:", so the next digits are taken as minutes.
    return typed == QLatin1Char('/') ? QStringLiteral("0:") : QString(typed);
}

double HoursEntryValue(const QString &entered)
{
    QString text = entered.trimmed();
    // '/' counts as ':'. A bare leading or trailing separator gets a zero, so ":30" becomes "0:30"
    // and "2." becomes "2.0". After that, colon text goes to the hours parser and anything else to
    // the number parser.
    text.replace(QLatin1Char('/'), QLatin1Char(':'));
    auto separator = [](QChar c) { return c == QLatin1Char(':') || c == QLatin1Char('.'); };
    if (!text.isEmpty() && separator(text.front()))
        text.prepend(QLatin1Char('0'));
    if (!text.isEmpty() && separator(text.back()))
        text.append(QLatin1Char('0'));
    if (text.contains(QLatin1Char(':')))
        return ParseHoursText(text);
    return ParseNumber(text);
}

SpecialEntry ReadSpecialEntry(const QString &text)
{
    const int w = ParseIntText(text);
    // A count of 1 or more is kept as it is. Text that starts with '0' and parses below 1 reads as
    // zero. Anything else gives an empty entry.
    if (w >= 1)
        return {true, w};
    if (text.startsWith(QLatin1Char('0')))
        return {true, 0};
    return {};
}
