// The shop buttons: one per branch with a folder or on the server, wrapping
// into rows on a narrow window, the current branch and server branches marked
// by colour; a screenshot goes into the build folder.
#include "app/ShopButtons.h"
#include "tests/datastore/WarehouseTestSupport.h"

#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

namespace {

QColor ButtonColor(QPushButton *b)
{
    QImage img = b->grab().toImage();
    return img.pixelColor(img.width() / 2, 3);
}

} // namespace

TEST(ShopButtons, OneButtonPerBranchWithWrapping)
{
    WarehouseFixture f;
    QList<BranchRow> rows;
    for (int i = 1; i <= 9; ++i)
        rows << BranchRow{QStringLiteral("%1").arg(i * 101, 4, 10, QLatin1Char('0')), QStringLiteral("Branch %1").arg(i),
                          QStringLiteral("/data/b%1/job.qsd").arg(i)};
    rows[2].folder.clear();
    rows[2].sql = true;                  // a server branch
    rows[5].folder = "   ";              // neither: no button
    rows << BranchRow{"0999", "No folder"};
    f.makeList(rows);
    auto s = f.session();
    ASSERT_EQ(s->OpenBranchList(), OpenBranchListResult::Opened);
    CurrentWarehouse = "0303";

    QWidget main;
    main.resize(330, 200);
    main.setStyleSheet("background: rgb(200, 220, 240);");
    TShopButtons shops(&main);
    shops.move(0, 30);
    QString clicked;
    QObject::connect(&shops, &TShopButtons::shopClicked, [&](const QString &c) { clicked = c; });

    ShopLayoutInput in;
    in.windowWidth = 330;
    in.viewsLeft = 4;
    in.viewsWidth = 100;
    const ShopLayoutResult r = shops.BuildShopButtons(*s, in);
    ASSERT_TRUE(r.built);
    const auto buttons = shops.buttons();
    ASSERT_EQ(buttons.size(), 8);
    EXPECT_EQ(buttons[0]->objectName(), "btnShop0101");
    EXPECT_EQ(buttons[0]->text(), "0101");
    EXPECT_EQ(buttons[0]->toolTip(), "Branch 1");
    // 330 wide: room for four buttons a row beside the views panel.
    EXPECT_EQ(r.rows, 2);
    EXPECT_EQ(r.gridTop, 86);
    EXPECT_EQ(shops.x(), 110);
    EXPECT_EQ(shops.height(), 2 * 22 + 2);
    EXPECT_EQ(buttons[0]->geometry(), QRect(31, 1, 32, 20));
    EXPECT_EQ(buttons[3]->geometry().top(), 1);
    EXPECT_EQ(buttons[4]->geometry(), QRect(31, 23, 32, 20));
    EXPECT_EQ(shops.width(), 31 + 3 * 38 + 36);
    EXPECT_EQ(s->adsBranches->sql(), "SELECT * FROM Branches ORDER BY SortOrder");

    main.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&main));
    const QString shot = QCoreApplication::applicationDirPath() + "/shop_buttons.png";
    EXPECT_TRUE(main.grab().save(shot));
    EXPECT_EQ(ButtonColor(buttons[2]), TShopButtons::CurrentSqlColor());   // the open server branch
    EXPECT_EQ(ButtonColor(buttons[0]), QColor(Qt::white));
    buttons[1]->click();
    EXPECT_EQ(clicked, "0202");

    // Narrower: more rows and the grid moves down.
    in.windowWidth = 260;
    const ShopLayoutResult narrow = shops.BuildShopButtons(*s, in);
    EXPECT_EQ(narrow.rows, 4);
    EXPECT_EQ(narrow.gridTop, 86 + 4 * 22 - 44);
    // One branch only: no buttons.
    EXPECT_EQ(shops.layoutButtons({ShopBranch{"0101", "One", false}}, "0101", in).rows, 0);
    EXPECT_FALSE(shops.isVisible());
}

TEST(ShopButtons, MissingBranchListEndsTheProgram)
{
    WarehouseFixture f;
    f.makeList({{"0101", "A", "/a/job.qsd"}, {"0202", "B", "/b/job.qsd"}});
    auto s = f.session();
    ASSERT_EQ(s->OpenBranchList(), OpenBranchListResult::Opened);
    TShopButtons shops;
    // No list connection made yet in another session: nothing happens.
    WarehouseSession fresh(&f.target);
    EXPECT_FALSE(shops.BuildShopButtons(fresh, {}).built);
    s->aconLocations.close();
    QFile::remove(f.listPath());
    const ShopLayoutResult r = shops.BuildShopButtons(*s, {});
    EXPECT_TRUE(r.terminate);
    EXPECT_TRUE(s->Terminating);
    EXPECT_EQ(f.prompter.lastText(), "Please do a re-Install.");
    EXPECT_EQ(f.prompter.lastCaption(), "Missing file " + f.listPath());
}
