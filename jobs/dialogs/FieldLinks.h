#pragma once
// Editors of a dialog tied to the fields of its own dataset's current row, as
// data-aware controls are: each shows its field's value, and what the user
// types goes into the row at once (the row is put in edit first). The dialog
// decides when the row is posted.
//
// Text fields take the text as typed; integer fields the number typed (empty
// text stores null); date fields take a short date when the editor is left
// (empty text stores null, an unreadable date puts the stored one back);
// Boolean fields take a tick box's state; memo fields store their lines with
// CR LF.

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>

#include <functional>

class Dataset;
class DbError;
class QCheckBox;
class QLineEdit;
class QPlainTextEdit;
class QWidget;

// Texts both job dialogs show.
namespace JobDialogTexts {
inline const QString Unavailable = QStringLiteral("There was an outside change or deletion to this entry.");
inline const QString UnavailableCaption = QStringLiteral("VIEW UNAVAILABLE");
inline const QString NotSaved = QStringLiteral("There was a problem trying to save any changes you made.");
inline const QString NotSavedCaption = QStringLiteral("Changes not saved");
} // namespace JobDialogTexts

class DialogFieldLinks : public QObject {
    Q_OBJECT
public:
    enum class Kind { Text, UpperText, Integer, Date, Check, Memo };

    explicit DialogFieldLinks(Dataset &dataset, QObject *parent = nullptr);

    // Ties the editor to the field (replacing an earlier tie of it).
    void link(QLineEdit *editor, const QString &field, Kind kind = Kind::Text);
    void link(QCheckBox *box, const QString &field);
    void link(QPlainTextEdit *memo, const QString &field);
    // The field an editor shows (empty when it has none).
    QString fieldOf(const QWidget *editor) const;

    // Every editor shows its field's value of the current row.
    void load();
    void loadOne(QWidget *editor);

    // Runs before a write puts a value into the row (the row is not yet in
    // edit); answering false keeps the value out.
    std::function<bool(QWidget *editor, const QVariant &value)> beforeWrite;
    // A write the dataset refused.
    std::function<void(const DbError &error)> onError;
    // Runs after each write into the row.
    std::function<void(QWidget *editor)> afterWrite;

    // Puts the row in edit (when it is not) and the value into the field.
    // False when the dataset refused it (onError heard why).
    bool writeField(const QString &field, const QVariant &value);

    bool loading() const { return m_loading; }

private:
    struct Link {
        QPointer<QWidget> editor;
        QString field;
        Kind kind = Kind::Text;
    };
    void write(QWidget *editor, const QVariant &value);
    void dateLeft(QLineEdit *editor);
    Link *find(const QWidget *editor);
    const Link *find(const QWidget *editor) const;

    Dataset &m_ds;
    QList<Link> m_links;
    bool m_loading = false;
};
