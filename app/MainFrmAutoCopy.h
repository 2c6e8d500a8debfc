#pragma once
// The main window's daily copy on the auto-copy computer: WM_ARMAUTOCOPY arms
// AutoCopyTimer for the next copy time and shows lblAutoCopy; the timer's
// tick copies every branch marked for copying; the File item and a click on
// the label open the copy locations window.

#include <QObject>

class TfrmMain;
struct MainWindowHooks;

// The blocking pause while the window's own edit runs before the daily copy
// (up to 11 of them). Tests shorten it.
extern int AutoCopyEditPauseMs;

class TMainAutoCopy : public QObject {
    Q_OBJECT
public:
    explicit TMainAutoCopy(TfrmMain &main);
    ~TMainAutoCopy() override;

    TfrmMain &main;

    // WM_ARMAUTOCOPY.
    void ArmAutoCopy();
    // AutoCopyTimer's tick: the copy of every branch marked for copying.
    void AutoCopyTimerTimer();
    // File "Auto Copy database (Flag file users only)" and a click on the label.
    void mnuFileAutoCopyClick();
    void connectFileItem();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    bool m_itemConnected = false;
};

TMainAutoCopy *AutoCopyOf(TfrmMain &main);

// Makes every main window created from these hooks own a TMainAutoCopy.
void InstallAutoCopyWiring(MainWindowHooks &hooks);
