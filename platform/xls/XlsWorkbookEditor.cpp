/*
 * Holds one loaded BiffWorkbookFile and a selected sheet index, and sends every cell read and edit
 * to that workbook with m_sheet, refusing edits while nothing is loaded. open reads the whole
 * file, loads it, picks the sheet and records the file's size and modification time. save compares
 * those against the file on disk before writing the workbook's bytes over it. Date writes move the
 * program's serial onto the workbook's 1904 or 1900 base and attach a date, time or date-and-time
 * number format.
 */
#include "platform/xls/XlsWorkbookEditor.h"

#include "platform/xls/CompoundFile.h"

#include <QFile>
#include <QFileInfo>

#include <cmath>

namespace {

// Days between the two date bases: a stored 1904-based number plus this is the program's serial,
// and a serial minus this is the stored number.
constexpr double Days1904 = 1462;

bool fail(QString *error, const QString &why)
{
    if (error)
        *error = why;
    return false;
}

} // namespace

bool XlsWorkbookEditor::open(const QString &fileName, QString &sheetName, QString *error)
{
    // Whatever was open is dropped first, so a failed open leaves m_book empty and isOpen false.
    close();
    m_fileName = fileName;
    QFile f(fileName);
    const QFileInfo info(fileName);
    if (!f.open(QIODevice::ReadOnly))
        return fail(error, QStringLiteral("Can not open \"%1\": %2").arg(fileName, f.errorString()));
    // Oversized files are refused before readAll, so such a file is never read into memory.
    if (f.size() > CompoundFile::MaxReadSize)
        return fail(error, QStringLiteral("\"%1\" is too large to be a workbook.").arg(fileName));
    const QByteArray bytes = f.readAll();
    auto book = BiffWorkbookFile::load(bytes, error);
    if (!book) {
        // load has already filled error; its message is only prefixed with the file name.
        if (error)
            *error = QStringLiteral("\"%1\": %2").arg(fileName, *error);
        sheetName = QString();
        return false;
    }
    m_sheet = 0;
    // A name matching no sheet leaves sheet 0, and the first of several case-only matches wins.
    if (!sheetName.isEmpty())
        for (int i = 0; i < book->sheetCount(); ++i)
            if (book->sheetName(i).compare(sheetName, Qt::CaseInsensitive) == 0) {
                m_sheet = i;
                break;
            }
    // The caller's text is replaced with the real name, which shows both the case actually used
    // and a fallback to sheet 0.
    sheetName = book->sheetName(m_sheet);
    m_size = info.size();
    m_modified = info.lastModified();
    // The workbook is kept only once every step above has succeeded.
    m_book = std::move(book);
    return true;
}

void XlsWorkbookEditor::close()
{
    m_book.reset();
    m_fileName.clear();
    m_sheet = 0;
    m_size = -1;
    m_modified = {};
}

QVariant XlsWorkbookEditor::cell(int row, int column, bool *ok) const
{
    // ok starts true, and only a formula without text form turns it false.
    if (ok)
        *ok = true;
    if (!m_book)
        return QString();
    switch (m_book->cellKind(m_sheet, row, column)) {
    case BiffWorkbookFile::Integer:
    case BiffWorkbookFile::Real:
    case BiffWorkbookFile::Text:
        return m_book->cellValue(m_sheet, row, column);
    case BiffWorkbookFile::NumberFormula:
    case BiffWorkbookFile::TextFormula:
    case BiffWorkbookFile::BooleanFormula:
        // When formulaText gives nothing, the cached value is returned with *ok false, so the
        // caller can tell it is not formula text.
        if (const auto text = m_book->formulaText(m_sheet, row, column))
            return *text;
        if (ok)
            *ok = false;
        return m_book->cellValue(m_sheet, row, column);
    // Every other kind, including an empty cell, reads as empty text.
    default:
        return QString();
    }
}

int XlsWorkbookEditor::cellType(int row, int column) const
{
    return m_book ? int(m_book->cellKind(m_sheet, row, column)) : 0;
}

double XlsWorkbookEditor::dateSerial(double stored) const
{
    // A stored 0 in a 1904 workbook becomes 1462; in a 1900 workbook it stays 0.
    return m_book && m_book->uses1904Dates() ? stored + Days1904 : stored;
}

bool XlsWorkbookEditor::setCell(int row, int column, const QVariant &value, int kind, QString *error)
{
    if (!m_book)
        return fail(error, QStringLiteral("No workbook is open."));
    if (kind == WriteFormula)
        return m_book->setFormula(m_sheet, row, column, value.toString().mid(1), error);
    if (kind == WriteNumber || kind == WriteDate) {
        bool isNumber = false;
        double v = value.toDouble(&isNumber);
        // Infinity and NaN fall through to the text write, as do values that are not numbers.
        if (isNumber && std::isfinite(v)) {
            if (kind == WriteNumber)
                return m_book->setNumber(m_sheet, row, column, v, error);
            // Worked cases: 45000 is whole, so date format only; 0.5 has whole part 0, so time
            // only; 45000.5 gets the date format, a space, then the time format.
            const double whole = std::floor(v);
            const QString format = v == whole ? m_dateFormat
                                   : whole == 0 ? m_timeFormat
                                                : m_dateFormat + u' ' + m_timeFormat;
            // The inverse of dateSerial: the serial is moved back to the 1904 base before it is
            // stored.
            if (m_book->uses1904Dates())
                v -= Days1904;
            // The reason is kept locally, not in error, because a failure here goes on to the text
            // write, which reports its own.
            QString why;
            if (m_book->setNumber(m_sheet, row, column, v, &why)
                && m_book->setNumberFormat(m_sheet, row, column, format, &why))
                return true;
            // Outside the sheet, or inside an array: the text write says so.
        }
    }
    return m_book->setText(m_sheet, row, column, value.toString(), error);
}

bool XlsWorkbookEditor::setCellAlignment(int row, int column, int code, QString *error)
{
    if (!m_book)
        return fail(error, QStringLiteral("No workbook is open."));
    // Codes outside 1 to 3 become 0, general alignment.
    return m_book->setAlignment(m_sheet, row, column, code >= 1 && code <= 3 ? code : 0, error);
}

bool XlsWorkbookEditor::setCellBold(int row, int column, QString *error)
{
    if (!m_book)
        return fail(error, QStringLiteral("No workbook is open."));
    return m_book->setBold(m_sheet, row, column, error);
}

bool XlsWorkbookEditor::setColumnWidth(int column, double characters, QString *error)
{
    if (!m_book)
        return fail(error, QStringLiteral("No workbook is open."));
    return m_book->setColumnWidth(m_sheet, column, characters, error);
}

bool XlsWorkbookEditor::setCellFormatString(int row, int column, const QString &format, QString *error)
{
    if (!m_book)
        return fail(error, QStringLiteral("No workbook is open."));
    return m_book->setNumberFormat(m_sheet, row, column, format, error);
}

bool XlsWorkbookEditor::insertRows(int firstRow, int firstColumn, int lastRow, int lastColumn, int toRow,
                                   int toColumn, QString *error)
{
    if (!m_book)
        return fail(error, QStringLiteral("No workbook is open."));
    // Forwards to moveBlock: the block from first to last row and column moves so that it starts
    // at toRow, toColumn.
    return m_book->moveBlock(m_sheet, firstRow, firstColumn, lastRow, lastColumn, toRow, toColumn, error);
}

bool XlsWorkbookEditor::insertSheetRows(int row, int count, QString *error)
{
    if (!m_book)
        return fail(error, QStringLiteral("No workbook is open."));
    return m_book->insertSheetRows(m_sheet, row, count, error);
}

bool XlsWorkbookEditor::extendAreasEndingAt(int row, int column, int lastRow, int count)
{
    // False with no workbook; otherwise the workbook's answer to whether an area grew.
    return m_book && m_book->extendAreasEndingAt(m_sheet, row, column, lastRow, count);
}

void XlsWorkbookEditor::prepareSheets()
{
    // 0x7FFF sets the low fifteen bits, one per option.
    if (m_book)
        m_book->setProtectionOptions(0x7FFF);
}

bool XlsWorkbookEditor::save(QString *error)
{
    // With nothing open there is nothing to write, which counts as success.
    if (!m_book)
        return true;
    const QFileInfo info(m_fileName);
    // A deleted file, or a size or time differing from those recorded by open, refuses the save.
    if (!info.exists() || info.size() != m_size || info.lastModified() != m_modified)
        return fail(error, QStringLiteral("\"%1\" was changed by someone else since it was opened; it was not saved.")
                               .arg(m_fileName));
    const auto bytes = m_book->toBytes(error);
    // toBytes gives nothing on failure with error set, so the file is replaced only when bytes
    // were produced.
    return bytes && saveFileReplacing(m_fileName, *bytes, error);
}
