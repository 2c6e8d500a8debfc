#pragma once
// The painted title strip of the program's borderless windows: the "Header"
// and "Header1" pictures (blue while the window is active, grey while it is
// not) and the small caption buttons placed at its right end.

#include <QAbstractButton>
#include <QString>

class QPainter;
class QRect;

enum class HeaderBitmap { Header, Header1, HeaderGray, Header1Gray };

// The picture of a name ("Header", "Header1", "HeaderGray", "Header1Gray");
// Header for an unknown name.
HeaderBitmap HeaderBitmapByName(const QString &name);
// Paints the picture stretched over the rectangle.
void PaintHeaderBitmap(QPainter &painter, const QRect &rect, HeaderBitmap bitmap);
// Paints a whole strip: "Header" at the left, "Header1" stretched over the
// rest, the grey pair while inactive.
void PaintHeaderStrip(QPainter &painter, const QRect &rect, bool active);

// A caption image of the strip: "Close", "Minimize", "Maximize", "Normal" or
// "Refresh", painted rather than loaded.
class TCaptionButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit TCaptionButton(const QString &glyph, QWidget *parent = nullptr);
    void setGlyph(const QString &glyph);
    QString glyph() const { return m_glyph; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *) override;
    void enterEvent(QEnterEvent *) override;
    void leaveEvent(QEvent *) override;

private:
    QString m_glyph;
    bool m_hover = false;
};
