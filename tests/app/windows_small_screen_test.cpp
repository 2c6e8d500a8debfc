// Every window and dialog the menus open, on a 1024 x 768 screen: opened
// through the main window's menu items as a user would, each window's frame
// lies inside the free part of the screen and every button of it is on the
// screen and not cut by its window (a button inside a scrolling part counts
// when that part is on the screen). Each window is saved as a picture.
#include "admin/AdminServices.h"
#include "app/MainFrmGridEditing.h"
#include "app/MainFrmGridPaint.h"
#include "app/MainFrmSchedule.h"
#include "app/RightsVisibility.h"
#include "app/MainFrmMenus.h"
#include "common/PasswordHash.h"
#include "common/ProgramGlobals.h"
#include "common/SiteSettings.h"
#include "datastore/SampleProgramFolder.h"
#include "datastore/ScheduleDatabase.h"
#include "platform/BaseDialog.h"
#include "platform/HeaderStrip.h"
#include "platform/IniStore.h"
#include "platform/grid/BandedGridView.h"
#include "reports/ReportFrm.h"
#include "tests/app/MainWindowBranchesSupport.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QGroupBox>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QScrollArea>
#include <QTest>
#include <QTimer>

#include <functional>
#include <iostream>

using namespace branches_test;

namespace {

// Before the test program makes its QApplication: one 1024 x 768 screen.
const bool kSmallScreen = [] {
    qputenv("QT_QPA_PLATFORM", QByteArrayLiteral("offscreen:configfile=") + TARNWICK_SMALL_SCREEN_CONFIG);
    return true;
}();

QRect ScreenArea()
{
    return QGuiApplication::primaryScreen()->availableGeometry();
}

QRect OnScreen(const QWidget *w)
{
    return QRect(w->mapToGlobal(QPoint(0, 0)), w->size());
}

QString NameOf(const QWidget *w)
{
    return w->objectName().isEmpty() ? QString::fromLatin1(w->metaObject()->className()) : w->objectName();
}

// The scroll area whose page holds the widget, if any.
QScrollArea *ScrolledIn(QWidget *w, QWidget *window)
{
    for (QWidget *p = w->parentWidget(); p && p != window; p = p->parentWidget())
        if (auto *s = qobject_cast<QScrollArea *>(p))
            return s;
    return nullptr;
}

bool InItemView(QWidget *w, QWidget *window)
{
    for (QWidget *p = w->parentWidget(); p && p != window; p = p->parentWidget())
        if (qobject_cast<QAbstractItemView *>(p))
            return true;
    return false;
}

// Whatever keeps the window's parts from the user on this screen.
QStringList Faults(QWidget *window)
{
    QStringList out;
    const QRect area = ScreenArea();
    const QRect frame = window->frameGeometry();
    if (!area.contains(frame))
        out << QStringLiteral("frame %1,%2 %3x%4 outside the screen")
                   .arg(frame.x())
                   .arg(frame.y())
                   .arg(frame.width())
                   .arg(frame.height());
    for (QAbstractButton *b : window->findChildren<QAbstractButton *>()) {
        if (!b->isVisible() || b->window() != window || InItemView(b, window))
            continue;
        QWidget *shown = b;
        if (QScrollArea *s = ScrolledIn(b, window))
            shown = s;
        const QString what = NameOf(b) + (b->text().isEmpty() ? QString() : " \"" + b->text() + "\"");
        if (!area.contains(OnScreen(shown)))
            out << what + " off the screen";
        else if (shown == b && b->visibleRegion() != QRegion(b->rect()))
            out << what + " cut by its window";
    }
    return out;
}

// Watches the top-level windows while the menus run: each window that shows
// is checked and saved once it has settled, then its follow-ups (the windows
// it opens itself) run, and it is closed.
class WindowWatch : public QObject {
public:
    struct Seen {
        QString name, caption;
        QStringList faults;
    };
    QList<Seen> seen;
    // Run inside a window named so before it is closed.
    QHash<QString, QList<std::function<void(QWidget *)>>> followUps;

    explicit WindowWatch(QWidget *main) : m_main(main)
    {
        m_timer.setInterval(40);
        connect(&m_timer, &QTimer::timeout, this, &WindowWatch::tick);
        m_timer.start();
    }
    QStringList names() const
    {
        QStringList out;
        for (const Seen &s : seen)
            out << s.name;
        return out;
    }

private:
    void tick()
    {
        for (QWidget *w : QApplication::topLevelWidgets()) {
            // A window shown again (a pop-up kept for reuse) is checked again.
            if (!w->isVisible() && w->property(kChecked).toBool()) {
                w->setProperty(kWaiting, false);
                w->setProperty(kChecked, false);
            }
            if (w == m_main || !w->isVisible() || qobject_cast<QMenu *>(w) || w->windowType() == Qt::ToolTip
                || w->property(kChecked).toBool())
                continue;
            // Checked on the tick after the one that first saw it shown. (The
            // marks live on the window: a later window may take a freed one's
            // address.)
            if (!w->property(kWaiting).toBool()) {
                w->setProperty(kWaiting, true);
                continue;
            }
            w->setProperty(kChecked, true);
            Seen s{NameOf(w), w->windowTitle(), Faults(w)};
            seen << s;
            w->grab().save(QCoreApplication::applicationDirPath() + "/window_1024_" + s.name + ".png");
            QPointer<QWidget> window(w);
            const auto steps = followUps.value(s.name);
            // Out of this slot, so the follow-ups' windows meet the watch too.
            QTimer::singleShot(0, this, [window, steps] {
                for (const auto &step : steps)
                    if (window)
                        step(window);
                if (window)
                    window->close();
                // A window that keeps itself open (it asks for more first)
                // is put away, so the run goes on.
                QTimer::singleShot(2000, [window] {
                    if (window && window->isVisible())
                        window->hide();
                });
            });
        }
    }

    QWidget *m_main;
    QTimer m_timer;
    static constexpr const char *kWaiting = "smallScreenWaiting";
    static constexpr const char *kChecked = "smallScreenChecked";
};

class WindowsOnASmallScreen : public MainWindowFixture {
protected:
    void SetUp() override
    {
        MainWindowFixture::SetUp();
        SetPrompter(&prompter);
        DefaultMainWindowHooks() = MainWindowHooks();
        InstallMainWindowWiring(DefaultMainWindowHooks());
    }
    void TearDown() override
    {
        MainWindowFixture::TearDown();
        SetPrompter(nullptr);
        SysAdminRights = false;
        SqlImportUnlocked = false;
    }
    // The program started on the sample as an administrator.
    TfrmMain &start()
    {
        sample = WriteSampleProgramFolder(folders.programFolder(), QDate::currentDate());
        window = std::make_unique<TfrmMain>();
        TfrmMain &w = *window;
        w.QuitOnClose = false;
        w.Settings.options.UpdateCheck = false;
        w.Settings.user.CurrentUserPhone = QStringLiteral("555-0100");
        w.Settings.rights.AdminRights = true;
        w.Settings.rights.SysAdminRights = true;
        w.showStartPlace();
        Drain();
        return w;
    }
    TMainMenus &menus() { return *MenusOf(*window); }

    // Runs each item, checking the windows it opens; `item` finds it by name.
    void runCases(WindowWatch &watch, const std::function<QAction *(const QString &)> &item,
                  const QList<std::pair<QString, QStringList>> &cases, const std::function<void()> &before = {})
    {
        for (const auto &[name, windows] : cases) {
            SCOPED_TRACE(name.toStdString());
            QAction *a = item(name);
            ASSERT_NE(a, nullptr);
            if (before)
                before();
            const int first = watch.seen.size();
            a->trigger();
            Drain();
            // A window left open (not modal) is checked and closed too.
            for (int i = 0; i < 10; ++i)
                QTest::qWait(50);
            QStringList opened;
            for (int i = first; i < watch.seen.size(); ++i) {
                const WindowWatch::Seen &s = watch.seen[i];
                opened << s.name;
                EXPECT_TRUE(s.faults.isEmpty()) << s.name.toStdString() << " (" << s.caption.toStdString()
                                                 << "): " << s.faults.join("; ").toStdString();
            }
            for (const QString &w : windows)
                EXPECT_TRUE(opened.contains(w)) << w.toStdString() << " not seen; seen: "
                                                << opened.join(", ").toStdString();
            std::cout << name.toStdString() << ": " << opened.join(", ").toStdString() << std::endl;
        }
    }
};

} // namespace

TEST_F(WindowsOnASmallScreen, EveryWindowOfTheMenusFitsTheScreen)
{
    ASSERT_TRUE(kSmallScreen);
    ASSERT_EQ(QGuiApplication::primaryScreen()->geometry(), QRect(0, 0, 1024, 768));
    TfrmMain &w = start();
    ASSERT_TRUE(ScreenArea().contains(w.frameGeometry()));

    // The branch list template the update window edits, in its folder.
    const QString install = folders.root() + "install/";
    QDir().mkpath(install);
    CreateBranchTemplate(install + "LocationsInit.mdb");
    {
        IniStore ini = IniStore::forKey(RegistryKeyName);
        ini.writeString("Update", "LocationsInitDirectory", install);
        ini.save();
    }
    // The SQL import password.
    {
        IniStore site(folders.programFolder() + "Site.ini");
        ASSERT_TRUE(site.writeString(SiteSection::Passwords, SitePassword::SqlImport, HashPassword("qzv")));
        ASSERT_TRUE(site.save());
    }

    WindowWatch watch(&w);
    // The windows the reports window opens itself.
    bool reportChecked = false, autoCopyClosedByEscape = false;
    watch.followUps["frmReport"] = {
        // The output rows whole at the bottom; the choices above scroll to
        // their last one.
        [&reportChecked](QWidget *r) {
            auto *report = static_cast<TfrmReport *>(r);
            // The tally, whose choices are the most.
            report->rdoMonth->click();
            QApplication::processEvents();
            EXPECT_GE(report->width(), 515);
            EXPECT_LE(report->width(), 819);
            EXPECT_GE(report->height(), 693);
            for (QWidget *c : QList<QWidget *>{report->btnPDF, report->edtPDFname, report->btnPrint,
                                                report->chkIncludeNotes, report->btnExit}) {
                EXPECT_TRUE(c->isVisible()) << NameOf(c).toStdString();
                EXPECT_TRUE(ScreenArea().contains(OnScreen(c))) << NameOf(c).toStdString();
                EXPECT_EQ(c->visibleRegion(), QRegion(c->rect())) << NameOf(c).toStdString();
            }
            auto *scroll = report->findChild<QScrollArea *>();
            ASSERT_NE(scroll, nullptr);
            scroll->ensureWidgetVisible(report->grbActualHours, 0, 0);
            QApplication::processEvents();
            const QRect hours(report->grbActualHours->mapTo(scroll->viewport(), QPoint(0, 0)),
                              report->grbActualHours->size());
            EXPECT_TRUE(scroll->viewport()->rect().contains(hours));
            r->grab().save(QCoreApplication::applicationDirPath() + "/window_1024_frmReport_scrolled.png");
            reportChecked = true;
        },
        [](QWidget *r) { static_cast<TfrmReport *>(r)->btnEmail->click(); },
        [](QWidget *r) {
            auto *report = static_cast<TfrmReport *>(r);
            report->rdoMultWhse->click();
            report->btnMultWhseBranches->click();
        },
        // The custom columns window opens as the mouse lets go of Custom.
        [](QWidget *r) {
            QRadioButton *custom = static_cast<TfrmReport *>(r)->rdoMonthColCustom;
            QTest::mouseClick(custom, Qt::LeftButton, {}, QPoint(6, custom->height() / 2));
            QApplication::processEvents();
        },
    };

    // Escape closes the auto copy window, whatever it started with focused.
    watch.followUps["frmAutoCopyLocations"] = {
        [&autoCopyClosedByEscape](QWidget *a) {
            QWidget *focus = QApplication::focusWidget();
            QTest::keyClick(focus && focus->window() == a ? focus : a, Qt::Key_Escape);
            QApplication::processEvents();
            autoCopyClosedByEscape = !a->isVisible();
        },
    };

    // The user window closes only with every detail given.
    watch.followUps["frmUser"] = {
        [](QWidget *u) {
            for (QLineEdit *e : u->findChildren<QLineEdit *>())
                if (e->text().trimmed().isEmpty())
                    e->setText(QStringLiteral("Shop"));
        },
    };

    using I = QList<std::pair<QString, QStringList>>;
    auto item = [this](const QString &name) { return menus().item(name); };
    runCases(watch, item,
             I{
                 {"mnuFileReports", {"frmReport", "frmEmailDefaults", "Database selection", "frmReportCustom"}},
                 {"mnuFileDatabaseSelection", {"Database selection"}},
                 {"mnuFileUpdateWarehouseSelection", {"frmBranchUpdate"}},
                 {"mnuFileBackup", {"frmBackup"}},
                 {"mnuFileRecurringEvent", {}},
                 {"mnuFileExporttoXLS", {}},
                 {"mnuFileScrap", {"frmScrap"}},
                 {"mnuFileQuilloProjects", {}},
                 {"mnuFileDriverManagement", {"frmDrivers"}},
                 {"mnuFileAdjustJOBfilelocationsglobally", {"frmFolderChange"}},
                 {"mnuFileSetFabShippedDateGrouping", {}},
                 {"mnuFileMenPerArea", {}},
                 {"mnuFileViewUsers", {"frmUsers"}},
                 {"mnuFileAutoCopy", {"frmAutoCopyLocations"}},
                 {"mnuOptionsChangeusername", {"frmUser"}},
                 {"mnuOptionsEmailParameters", {}},
                 {"mnuHelpAbout", {}},
             });
    // The SQL import window behind its password.
    prompter.inputs.push_back({true, "qzv"});
    runCases(watch, item, I{{"mnuOptionsSQLImport", {"frmSQLimport"}}});
    EXPECT_TRUE(reportChecked);
    EXPECT_TRUE(autoCopyClosedByEscape);
}

TEST_F(WindowsOnASmallScreen, EveryWindowOfTheGridMenuFitsTheScreen)
{
    TfrmMain &w = start();
    TMainSchedule &schedule = *ScheduleOf(w);
    Dataset &list = *schedule.session.adsSchedHeader;
    ASSERT_GT(list.recordCount(), 0);
    BandedGridView &tv = *schedule.tvJob;
    const int row = tv.visibleRowOfSource(0);
    ASSERT_GE(row, 0);

    WindowWatch watch(&w);
    TMainGridEditing &editing = *GridEditingOf(w);
    // Each item on the first job, the menu opened over it first.
    auto focusFirstJob = [&] {
        tv.setFocusedVisibleRow(tv.visibleRowOfSource(0));
        tv.clearRowSelection();
        QMenu &menu = *GridPaintOf(w)->PopupMenuGrid;
        menu.popup(QPoint(10, 10));
        Drain();
        menu.hide();
        Drain();
    };
    using I = QList<std::pair<QString, QStringList>>;
    runCases(watch, [&](const QString &name) { return editing.gridItem(name); },
             I{
                 {"mnuPopUpFabDate", {"cboPopupShipDateCalendar"}},
                 {"mnuPopUpShipDate", {}},
                 {"mnuPopUpShippedDate", {"cboPopupShipDateCalendar"}},
                 {"mnuPopUpChangeJOBfilefolder", {}},
                 {"mnuPopUpScrapforthisjob", {}},
                 {"mnuPopUpManageMultiple", {"frmMultiple"}},
                 {"mnuPopUpEditNote", {"frmNotes"}},
                 {"mnuPopUpEditHdsNote", {}},
                 {"mnuPopUpEditOutNote", {}},
                 {"mnuPopUpEditLocationNote", {}},
                 {"mnuPopUpEditHds", {}},
                 {"mnuPopUpSetasDONEandmoveremainingtoanotherday", {}},
                 {"mnuPopUpAddJob", {}},
                 {"mnuPopUpAddRecurring", {"frmRecurring"}},
                 {"mnuPopUpViewHeaderInformation", {"frmHeader"}},
                 {"mnuPopUpViewScheduleDetails", {}},
             },
             focusFirstJob);
}
