/*
 * Writes .xls workbooks through the module-wide TXLSmod, either a new workbook built in memory
 * (m_book) and written as whole file bytes, or an existing file opened through an editor
 * (m_opened) and saved in place. Every cell, width and format call checks m_opened first and
 * otherwise changes m_book through edit(), which drops the cached bytes m_bytes so the next write
 * builds them again. Failures on either path are raised as XlsError through check(), except
 * SaveXlsWorkbook, which returns false and keeps the message. A caller creates or opens a
 * workbook, sets widths and cells, calls ApplyXlsColumnWidths, writes or saves, then closes.
 */
#include "reports/ModXLS.h"

#include "common/FileHelpers.h"
#include "platform/DateSerial.h"
#include "platform/xls/CompoundFile.h"

#include <QDate>
#include <QDateTime>
#include <QLocale>

#include <algorithm>
#include <cmath>

TXLSmod *XLSmod = nullptr;

// The date and time formats of date cells in new workbooks; OpenXlsWorkbook hands the same two to
// the editor.
const QString TXLSmod::DateFormat = QStringLiteral("m/d/yyyy");
const QString TXLSmod::TimeFormat = QStringLiteral("h:mm AM/PM");

namespace {

// The value as a number, when it is one or its text reads as one.
bool NumberOf(const QVariant &value, double &out)
{
    // Null or invalid values are never numbers, so they become empty text in SetXlsCell.
    if (value.isNull() || !value.isValid())
        return false;
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
    case QMetaType::Float:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Long:
    case QMetaType::ULong:
        out = value.toDouble();
        // NaN and infinities are refused, so they fall back to text rather than reaching a number
        // cell.
        return std::isfinite(out);
    case QMetaType::Bool:
        out = value.toBool() ? 1 : 0;
        return true;
    case QMetaType::QDate:
        if (!value.toDate().isValid())
            return false;
        out = DateSerialFromQDate(value.toDate());
        return true;
    case QMetaType::QDateTime:
        if (!value.toDateTime().isValid())
            return false;
        out = DateSerialFromQDateTime(value.toDateTime());
        return true;
    default:
        break;
    }
    // Only a value holding a TDateTime itself is taken, as its serial; anything else goes on to
    // the text test.
    if (value.canConvert<TDateTime>() && value.userType() == qMetaTypeId<TDateTime>()) {
        out = value.value<TDateTime>().value;
        return std::isfinite(out);
    }
    bool ok = false;
    // The text is parsed in the C locale after trimming: " 42 " gives 42, and "1,5" is not a
    // number.
    out = QLocale::c().toDouble(value.toString().trimmed(), &ok);
    return ok && std::isfinite(out);
}

// The cell text of a value: null gives the empty text.
QString TextOf(const QVariant &value)
{
    return value.isNull() ? QString() : value.toString();
}

} // namespace

// --- column letters ------------------------------------------------------------------------

int XlsColumnIndex(const QString &letters)
{
    // Works from code units minus 64, so only upper-case letters give these values; "AB" gives 2 +
    // 1 × 26 = 28, and an empty text gives column 1.
    if (letters.isEmpty())
        return 1;
    if (letters.size() == 1)
        return letters[0].unicode() - 64;
    return (letters.back().unicode() - 64) + (letters.front().unicode() - 64) * 26;
}

// The inverse of XlsColumnIndex for up to two letters: 28 gives quotient 1 and remainder 2, "AB";
// 52 gives remainder 0, so 1 and 26, "AZ". Zero or less gives "A".
QString XlsColumnLetters(int number)
{
    if (number <= 0)
        return QStringLiteral("A");
    if (number <= 26)
        return QString(QChar(64 + number));
    int q = number / 26;
    int r = number % 26;
    if (r == 0) {
        q -= 1;
        r = 26;
    }
    return QString(QChar(64 + q)) + QChar(64 + r);
}

// --- the module ---------------------------------------------------------------------------

TXLSmod::TXLSmod() : m_book(std::make_unique<BiffWorkbook>())
{
    // Starts with neither workbook open.
    DataModuleCreate();
}

void TXLSmod::DataModuleCreate()
{
    XlsOpen = false;
    XlsOpen2 = false;
}

BiffWorkbook &TXLSmod::edit()
{
    // Every change to m_book must go through here, so a later write never reuses bytes made before
    // the change.
    m_bytes.reset();
    return *m_book;
}

void TXLSmod::check(bool ok, const QString &error) const
{
    // An empty error is thrown as it is when the call failed without giving one.
    if (!ok)
        throw XlsError(error);
}

bool TXLSmod::CreateXlsWorkbook(const QString &fileName, bool /*flag*/)
{
    // The previous workbook stays until the new one replaces it whole.
    if (WarnIfCannotWrite(fileName))
        return false;
    // The editor, cached bytes and stored widths of the previous workbook are dropped; the flag
    // argument is ignored.
    m_book = std::make_unique<BiffWorkbook>();
    m_bytes.reset();
    m_opened.reset();
    XlsColumnWidths.clear();
    XlsFileName = fileName;
    XlsSheetIndex = 0;
    XlsOpen = true;
    XlsSheetName = m_book->sheetName();
    return true;
}

bool TXLSmod::writeFile(QString *error) const
{
    // The error pointer is written through on every failure, so callers must pass one.
    if (XlsFileName.isEmpty()) {
        *error = QStringLiteral("The workbook has no file name.");
        return false;
    }
    // Writing the same workbook again (write, then save) reuses its bytes.
    if (!m_bytes) {
        m_bytes = m_book->fileBytes(error);
        if (!m_bytes)
            return false;
    }
    // The bytes stay cached after a failed save, so a retry does not build them again.
    return saveFileReplacing(XlsFileName, *m_bytes, error);
}

bool TXLSmod::OpenXlsWorkbook(const QString &fileName, QString &sheetName)
{
    // The editor is built aside and replaces m_opened only on success. The file name is taken and
    // the widths and cached bytes are cleared either way; on failure the module is left closed,
    // with the reason in XlsLastError.
    auto opened = std::make_unique<XlsWorkbookEditor>();
    opened->setDateFormats(DateFormat, TimeFormat);
    QString name = sheetName;
    XlsFileName = fileName;
    XlsColumnWidths.clear();
    m_bytes.reset();
    if (!opened->open(fileName, name, &XlsLastError)) {
        m_opened.reset();
        XlsOpen = false;
        XlsSheetIndex = 0;
        return false;
    }
    m_opened = std::move(opened);
    XlsSheetIndex = m_opened->sheetIndex();
    XlsSheetName = name;
    // The name the editor settled on is handed back through sheetName.
    sheetName = name;
    XlsOpen = true;
    return true;
}

bool TXLSmod::WriteXlsWorkbook()
{
    // Failures throw XlsError; true is also returned when nothing is open.
    if (XlsOpen) {
        QString error;
        check(m_opened ? m_opened->save(&error) : writeFile(&error), error);
    }
    return true;
}

bool TXLSmod::SaveXlsWorkbook()
{
    // Unlike WriteXlsWorkbook, a failure returns false and leaves its message in XlsLastError.
    if (!XlsOpen)
        return true;
    if (m_opened)
        return m_opened->save(&XlsLastError);
    return writeFile(&XlsLastError);
}

void TXLSmod::CloseXlsWorkbooks()
{
    // m_book is kept; with XlsOpen false, writes and saves do nothing until a workbook is created
    // or opened. The second workbook only loses its name and flag.
    if (XlsOpen) {
        XlsFileName.clear();
        XlsOpen = false;
        m_opened.reset();
    }
    if (XlsOpen2) {
        XlsFileName2.clear();
        XlsOpen2 = false;
    }
}

// --- widths, formats and cells ------------------------------------------------------------------

void TXLSmod::SetXlsColumnWidth(int column, double width)
{
    // Columns count from 0; the width is only stored here and reaches the sheet in
    // ApplyXlsColumnWidths.
    if (column < 0 || column > BiffWorkbook::MaxColumn)
        throw XlsError(QStringLiteral("Column %1 is outside the sheet (columns 0-%2).")
                           .arg(column)
                           .arg(BiffWorkbook::MaxColumn));
    if (!std::isfinite(width) || width < 0 || width > BiffWorkbook::MaxColumnWidth)
        throw XlsError(QStringLiteral("A column width is 0 to %1 characters.").arg(BiffWorkbook::MaxColumnWidth));
    // A column without a width of its own keeps the sheet's default rather
    // than the width 0, which would hide it.
    while (XlsColumnWidths.size() <= column)
        XlsColumnWidths << -1.0;
    // Setting column 3 first fills columns 0 to 2 with -1.
    XlsColumnWidths[column] = width;
}

bool TXLSmod::ApplyXlsColumnWidths()
{
    // The stored widths apply to whichever workbook is open; entries of -1 are skipped, and the
    // first failure throws.
    if (!XlsOpen)
        return true;
    if (m_opened) {
        for (int c = 0; c < XlsColumnWidths.size(); ++c) {
            if (XlsColumnWidths[c] < 0)
                continue;
            QString error;
            check(m_opened->setColumnWidth(c, XlsColumnWidths[c], &error), error);
        }
        return true;
    }
    for (int c = 0; c < XlsColumnWidths.size(); ++c) {
        if (XlsColumnWidths[c] < 0)
            continue;
        QString error;
        check(edit().setColumnWidth(c, XlsColumnWidths[c], &error), error);
    }
    return true;
}

// The flag is ignored: the cell is always made bold.
void TXLSmod::SetXlsCellBold(int row, int column, bool /*flag*/)
{
    QString error;
    if (m_opened) {
        check(m_opened->setCellBold(row, column, &error), error);
        return;
    }
    check(edit().setBold(row, column, &error), error);
}

void TXLSmod::SetXlsCellAlignment(int row, int column, int code)
{
    using Align = BiffWorkbook::Align;
    // A code other than the three named ones gives General in a new workbook; the editor receives
    // the code itself.
    const Align a = code == AlignLeft     ? Align::Left
                    : code == AlignCentre ? Align::Centre
                    : code == AlignRight  ? Align::Right
                                          : Align::General;
    QString error;
    if (m_opened) {
        check(m_opened->setCellAlignment(row, column, code, &error), error);
        return;
    }
    check(edit().setAlignment(row, column, a, &error), error);
}

QString TXLSmod::NumberFormatOf(int index)
{
    // Made once: a report sets one on every number cell.
    static const QString formats[] = {QStringLiteral("###0"),     QStringLiteral("#,##0"),
                                      QStringLiteral("#,##0.0"),  QStringLiteral("#,##0.00"),
                                      QStringLiteral("#,##0.000"), QStringLiteral("0.0%"),
                                      QStringLiteral("0.00%"),    QStringLiteral("h:mm:ss"),
                                      QStringLiteral("m/d/yy"),   QStringLiteral("m/d"),
                                      QStringLiteral("m/d h:mm"), QStringLiteral("m/d h:mm AM/PM")};
    // Indexes 0 to 11; any other gives the empty text, which callers treat as no format.
    if (index < 0 || index >= int(std::size(formats)))
        return QString();
    return formats[index];
}

void TXLSmod::SetXlsCellNumberFormat(int row, int column, int index)
{
    QString error;
    const QString format = NumberFormatOf(index);
    if (m_opened) {
        if (!format.isEmpty())
            check(m_opened->setCellFormatString(row, column, format, &error), error);
        return;
    }
    if (format.isEmpty())
        check(edit().ensureCell(row, column, &error), error);
    else
        check(edit().setNumberFormat(row, column, format, &error), error);
}

void TXLSmod::SetXlsCell(int row, int column, const QVariant &value, int kind)
{
    QString error;
    double n = 0;
    if (m_opened) {
        // A formula that does not compile is refused (the cell keeps its
        // formula); numbers and dates that are not numbers become text.
        const bool numeric = (kind == KindNumber || kind == KindDate) && NumberOf(value, n);
        // The editor is asked for a formula, for the requested kind when the value is a number,
        // and otherwise for text.
        const int as = kind == KindFormula ? KindFormula : numeric ? kind : KindText;
        check(m_opened->setCell(row, column, numeric ? QVariant(n) : QVariant(TextOf(value)), as, &error), error);
        return;
    }
    if (kind == KindFormula) {
        // "=" and the formula; one that does not compile is written as text.
        if (edit().setFormula(row, column, TextOf(value).mid(1), &error))
            return;
    } else if (kind == KindNumber && NumberOf(value, n)) {
        if (edit().setNumber(row, column, n, &error))
            return;
    } else if (kind == KindDate && NumberOf(value, n)) {
        // The whole part decides the date and the fraction the time: 45000.5 gets both formats,
        // 0.25 only the time, 45000 only the date.
        const double day = std::trunc(n);
        const bool hasDate = day != 0;
        const bool hasTime = n - day != 0;
        const QString format = hasDate && hasTime ? DateFormat + QLatin1Char(' ') + TimeFormat
                               : hasTime          ? TimeFormat
                                                  : DateFormat;
        if (edit().setDate(row, column, n, format, &error))
            return;
    }
    // Text, and a value the kind cannot take.
    check(edit().setText(row, column, TextOf(value), &error), error);
}

void TXLSmod::SetXlsText(int row, int column, const QString &text)
{
    // Opened workbooks go through SetXlsCell, so the text takes the same path as any other text
    // cell.
    if (m_opened) {
        SetXlsCell(row, column, text, KindText);
        return;
    }
    QString error;
    check(edit().setText(row, column, text, &error), error);
}

void TXLSmod::SetXlsNumber(int row, int column, double value)
{
    QString error;
    // A number the new workbook refuses goes through SetXlsCell, which tries once more and then
    // writes it as text.
    if (m_opened || !edit().setNumber(row, column, value, &error))
        SetXlsCell(row, column, value, KindNumber);
}

void TXLSmod::SetXlsFrozenRows(int count)
{
    // notOnOpened throws, so an opened workbook never reaches edit().
    if (m_opened)
        notOnOpened("Frozen rows");
    edit().setFrozenRows(count);
}

void TXLSmod::PrepareXlsSheets()
{
    // Nothing is done for a new workbook.
    if (m_opened)
        m_opened->prepareSheets();
}

void TXLSmod::notOnOpened(const char *what) const
{
    throw XlsError(QStringLiteral("%1 are not changed in an existing workbook.").arg(QLatin1String(what)));
}

// --- opened workbooks -----------------------------------------------------------------------

bool TXLSmod::GetXlsCell(int row, int column, QVariant &value) const
{
    // For an opened workbook, the editor sets ok when the cell cannot be read.
    if (m_opened) {
        bool ok = true;
        value = m_opened->cell(row, column, &ok);
        return ok;
    }
    // A new workbook gives numbers as doubles, text and formula cells as text and any other cell
    // as empty text, and always reports success.
    switch (m_book->cellKind(row, column)) {
    case BiffWorkbook::CellKind::Number: value = m_book->number(row, column); break;
    case BiffWorkbook::CellKind::Text:
    case BiffWorkbook::CellKind::Formula: value = m_book->text(row, column); break;
    default: value = QString();
    }
    return true;
}

int TXLSmod::GetXlsCellType(int row, int column) const
{
    if (m_opened)
        return m_opened->cellType(row, column);
    // Formula cells of a new workbook report NumberFormula.
    switch (m_book->cellKind(row, column)) {
    case BiffWorkbook::CellKind::Blank: return BiffWorkbookFile::Blank;
    case BiffWorkbook::CellKind::Number: return BiffWorkbookFile::Real;
    case BiffWorkbook::CellKind::Text: return BiffWorkbookFile::Text;
    case BiffWorkbook::CellKind::Formula: return BiffWorkbookFile::NumberFormula;
    default: return BiffWorkbookFile::NoCell;
    }
}

double TXLSmod::XlsDateSerial(double stored) const
{
    // For an opened workbook the editor converts the stored value; a new workbook's value already
    // is the serial.
    return m_opened ? m_opened->dateSerial(stored) : stored;
}

void TXLSmod::SetXlsCellFormatString(int row, int column, const QString &format)
{
    QString error;
    check(m_opened ? m_opened->setCellFormatString(row, column, format, &error)
                   : edit().setNumberFormat(row, column, format, &error),
          error);
}

void TXLSmod::InsertXlsRows(int firstRow, int firstColumn, int lastRow, int lastColumn, int toRow, int toColumn)
{
    // Only opened workbooks have blocks of cells to move; a new one throws.
    if (!m_opened)
        throw XlsError(QStringLiteral("Blocks of cells are moved only in an existing workbook."));
    QString error;
    check(m_opened->insertRows(firstRow, firstColumn, lastRow, lastColumn, toRow, toColumn, &error), error);
}

void TXLSmod::InsertXlsSheetRows(int row, int count)
{
    if (!m_opened)
        throw XlsError(QStringLiteral("Rows are inserted only in an existing workbook."));
    QString error;
    check(m_opened->insertSheetRows(row, count, &error), error);
}

bool TXLSmod::ExtendXlsAreasEndingAt(int row, int column, int lastRow, int count)
{
    // False without an opened workbook; otherwise the editor's answer.
    return m_opened && m_opened->extendAreasEndingAt(row, column, lastRow, count);
}
