#pragma once
// An existing workbook file opened for editing one of its worksheets, with
// the behaviour the spreadsheet module's open/edit routines give callers:
// the sheet picked by name ignoring case, cell reads by kind, writes that
// never turn a formula into text, block moves, and a save that replaces the
// file only when nobody else changed it since it was opened.

#include "platform/xls/BiffWorkbookFile.h"

#include <QDateTime>
#include <QString>
#include <QVariant>

#include <memory>

class XlsWorkbookEditor {
public:
    // Write kinds of setCell.
    enum WriteKind { WriteText = 0, WriteFormula = 1, WriteNumber = 2, WriteDate = 3 };

    // Reads the file and selects the first sheet named `sheetName` ignoring
    // case (sheet 0 when none is, or when the name is empty); `sheetName`
    // receives the selected sheet's name. False, with nothing open, on any
    // error.
    bool open(const QString &fileName, QString &sheetName, QString *error);
    bool isOpen() const { return m_book != nullptr; }
    // Number formats given to dates written with kind 3 (date, time).
    void setDateFormats(const QString &date, const QString &time)
    {
        m_dateFormat = date;
        m_timeFormat = time;
    }
    void close();
    QString fileName() const { return m_fileName; }
    int sheetIndex() const { return m_sheet; }
    BiffWorkbookFile *workbook() const { return m_book.get(); }

    // The value: empty text for no cell; the number of numeric cells; the
    // text of text cells; the formula text (without "=") of number, text and
    // Boolean formulas. A formula whose text would not compile back to the
    // same formula is a failed read (*ok false) giving its cached value.
    QVariant cell(int row, int column, bool *ok = nullptr) const;
    int cellType(int row, int column) const;
    // The program's date serial of a stored date number (1904 workbooks
    // count 1,462 days later).
    double dateSerial(double stored) const;

    // Kind 1: a formula from the text without its first character ("=...");
    // one that does not compile is refused and the cell keeps what it had.
    // Kind 2: a number; kind 3: a date serial of the program shown as a
    // date (and time); a value that is not a number is written as text.
    // Other kinds: text.
    bool setCell(int row, int column, const QVariant &value, int kind, QString *error);
    // 1 left, 2 centre, 3 right, anything else general.
    bool setCellAlignment(int row, int column, int code, QString *error);
    bool setCellBold(int row, int column, QString *error);
    bool setColumnWidth(int column, double characters, QString *error);
    bool setCellFormatString(int row, int column, const QString &format, QString *error);
    bool insertRows(int firstRow, int firstColumn, int lastRow, int lastColumn, int toRow, int toColumn,
                    QString *error);
    // Inserts count rows at row of the selected sheet (see
    // BiffWorkbookFile::insertSheetRows); refused with the reason.
    bool insertSheetRows(int row, int count, QString *error);
    // In the formula at (row, column), every area of the sheet ending on
    // lastRow grows by count rows.
    bool extendAreasEndingAt(int row, int column, int lastRow, int count);
    // Every existing sheet protection-options record gets all fifteen
    // options (32767); none is added.
    void prepareSheets();
    // Writes the workbook over its file (through a temporary file); refused
    // when the file's size or time changed since it was opened.
    bool save(QString *error);

private:
    std::unique_ptr<BiffWorkbookFile> m_book;
    QString m_fileName;
    int m_sheet = 0;
    qint64 m_size = -1;
    QDateTime m_modified;
    QString m_dateFormat = QStringLiteral("m/d/yy");
    QString m_timeFormat = QStringLiteral("h:mm");
};
