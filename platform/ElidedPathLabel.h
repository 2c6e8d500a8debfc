#pragma once
// A label showing a file path: the path is cut in the middle when it is wider
// than the label, so its start and its file name both stay in sight, and the
// tooltip gives the label's hint with the whole path below it. text() stays
// the whole path.

#include <QLabel>

class TElidedPathLabel : public QLabel {
    Q_OBJECT
public:
    explicit TElidedPathLabel(const QString &text = QString(), QWidget *parent = nullptr);

    // The hint shown first in the tooltip (what a click does).
    void setHint(const QString &hint);
    QString hint() const { return m_hint; }
    // Shows the path; the tooltip follows it. Use in place of QLabel::setText.
    void setPath(const QString &path);
    // Shows a text that is no path (such as "not defined"): the tooltip is
    // the hint alone.
    void setNoPath(const QString &text);
    // The text as it is drawn at the label's present width.
    QString shownText() const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void updateToolTip();
    QString m_hint;
    bool m_isPath = false;
};
