/*
 * Lays out a panel of one push button per branch, wrapping into extra rows when the window is
 * narrow, and emits shopClicked with a branch's code when its button is pressed. BuildShopButtons
 * asks the session for the branches and either passes a stop or skip straight back or hands the
 * list to layoutButtons, which rebuilds every button and sizes the panel.
 */
#include "app/ShopButtons.h"

#include "common/ProgramGlobals.h"
#include "datastore/WarehouseSession.h"

#include <QPushButton>

namespace {

// Style-sheet colour text, e.g. QColor(0, 255, 255) gives "rgb(0,255,255)".
QString Rgb(const QColor &c)
{
    return QStringLiteral("rgb(%1,%2,%3)").arg(c.red()).arg(c.green()).arg(c.blue());
}

} // namespace

TShopButtons::TShopButtons(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("pnlShops"));
    setAutoFillBackground(true);
    // Stays hidden until layoutButtons has at least two branches to show.
    hide();
}

QColor TShopButtons::NormalColor(bool isSql, bool isCurrent)
{
    // The current branch gets CurrentSqlColor if it is on SQL and DefaultColor otherwise; any
    // other branch gets SqlColor or white.
    if (isCurrent)
        return isSql ? CurrentSqlColor() : DefaultColor();
    return isSql ? SqlColor() : QColor(Qt::white);
}

ShopLayoutResult TShopButtons::BuildShopButtons(WarehouseSession &session, const ShopLayoutInput &input)
{
    ShopLayoutResult result;
    const ShopButtonsData data = session.ShopButtonBranches();
    // With terminate the caller ends the program; with skip, built stays false and the existing
    // buttons are left untouched.
    if (data.terminate) {
        result.terminate = true;
        return result;
    }
    if (data.skip)
        return result;
    hide();
    return layoutButtons(data.branches, CurrentWarehouse, input);
}

ShopLayoutResult TShopButtons::layoutButtons(const QList<ShopBranch> &branches, const QString &current,
                                             const ShopLayoutInput &input)
{
    ShopLayoutResult result;
    result.built = true;
    // deleteLater defers deletion to the event loop, so a rebuild started from a button's own
    // click does not delete that button under its caller.
    for (QPushButton *b : m_buttons) {
        b->disconnect(this);
        b->deleteLater();
        b->hide();
    }
    m_buttons.clear();
    // With fewer than two branches the panel is hidden and rows stays 0.
    if (branches.size() < 2) {
        hide();
        return result;
    }
    const int panelLeft = input.viewsVisible ? input.viewsLeft + input.viewsWidth + 6 : input.viewsLeft;
    int panelWidth = 37;
    int r = 1;
    int x = 31;
    for (const ShopBranch &branch : branches) {
        auto *b = new QPushButton(branch.code, this);
        b->setObjectName(QStringLiteral("btnShop") + branch.code.trimmed());
        b->setToolTip(branch.name);
        b->setFocusPolicy(Qt::NoFocus);
        // The next button starts a new row if it would pass the window's right edge. With width
        // 1000, adjust 0 and panelLeft 200, x runs 31, 69, ... 753 on row one (20 buttons), and
        // 791 wraps.
        if (input.windowWidth - input.formFrameAdjust - 4 < x + panelLeft + 42) {
            ++r;
            x = 31;
        } else if (r == 1) {
            // Width comes from the first row only, e.g. a last x of 753 gives 789.
            panelWidth = x + 36;
        }
        // Rows are 22 apart: y is 1, 23, 45, ...
        b->setGeometry(x, r * 22 - 21, 32, 20);
        const QColor normal = NormalColor(branch.isSql, branch.code == current);
        b->setStyleSheet(QStringLiteral("QPushButton { background-color: %1; border: 1px solid %2; font-size: 8pt; }"
                                        "QPushButton:hover { background-color: %3; }"
                                        "QPushButton:pressed { background-color: %4; }")
                             .arg(Rgb(normal), Rgb(DefaultColor().darker(140)), Rgb(HotColor()), Rgb(PressedColor())));
        const QString code = branch.code;
        // The code is captured by value, so the lambda never reads branch after the loop moves on.
        connect(b, &QPushButton::clicked, this, [this, code] { emit shopClicked(code); });
        b->show();
        m_buttons << b;
        x += 32 + 6;
    }
    setGeometry(panelLeft, y(), panelWidth, r * 22 + 2);
    show();
    result.rows = r;
    // With one or two rows the grid stays at 86; each further row moves it down 22, e.g. 4 rows
    // give 130.
    result.gridTop = r < 3 ? 86 : 86 + r * 22 - 44;
    return result;
}
