#pragma once
// The shop buttons: one button per branch with a schedule folder or on the
// server, on the panel pnlShops beside the views panel, wrapping into more
// rows when the main window is narrow. A click asks the main window to switch
// branch (WarehouseSession::ShopButtonClick).

#include <QColor>
#include <QList>
#include <QString>
#include <QWidget>

class QPushButton;
class WarehouseSession;
struct ShopBranch;

// Where the panel goes, from the main window's geometry.
struct ShopLayoutInput {
    int windowWidth = 1000;     // the main window's width
    int formFrameAdjust = 0;    // FormFrameAdjust
    int viewsLeft = 0;          // pnlViews
    int viewsWidth = 0;
    bool viewsVisible = true;
};

struct ShopLayoutResult {
    bool terminate = false;     // Locations.mdb is gone: the program ends
    bool built = false;         // the buttons were laid out (false: left as they were)
    int rows = 0;               // button rows shown (0: none)
    int gridTop = 86;           // the grid's top
};

class TShopButtons : public QWidget {
    Q_OBJECT
public:
    explicit TShopButtons(QWidget *parent = nullptr);

    // Button colours as red, green, blue.
    static QColor DefaultColor() { return QColor(219, 166, 117); }
    static QColor HotColor() { return QColor(217, 211, 145); }
    static QColor PressedColor() { return QColor(232, 183, 13); }
    static QColor SqlColor() { return QColor(0, 255, 255); }
    static QColor CurrentSqlColor() { return QColor(255, 0, 255); }
    // The normal colour of a branch's button.
    static QColor NormalColor(bool isSql, bool isCurrent);

    // WM_BUILDSHOPBUTTONS: reads the branches from the session and lays out.
    ShopLayoutResult BuildShopButtons(WarehouseSession &session, const ShopLayoutInput &input);
    // The layout itself (the current branch's button marked).
    ShopLayoutResult layoutButtons(const QList<ShopBranch> &branches, const QString &current,
                                   const ShopLayoutInput &input);
    QList<QPushButton *> buttons() const { return m_buttons; }

signals:
    void shopClicked(const QString &code);

private:
    QList<QPushButton *> m_buttons;
};
