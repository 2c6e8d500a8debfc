#pragma once
// The shared progress window: one always-on-top window for long operations,
// driven through the procedural calls below. Long loops repaint the line they
// change, pump the event queue and poll AbortRequested between steps.

#include <QString>
#include <QWidget>

class QLabel;
class QProgressBar;
class QPushButton;

class TfrmUpdating : public QWidget {
    Q_OBJECT
public:
    explicit TfrmUpdating(QWidget *parent = nullptr);
    ~TfrmUpdating() override;

    QLabel *lblCaption;
    QLabel *lblStatus;
    QLabel *lblStatus2;
    QLabel *lblStatus3;
    QLabel *lblWarn;
    QProgressBar *cxProgressBar;
    QPushButton *btnAbort;

protected:
    void resizeEvent(QResizeEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    void layoutControls();
    bool m_dragging = false;
    QPoint m_dragOffset;
};

// The open progress window; nullptr while none is open.
extern TfrmUpdating *frmUpdating;

// Opens the window centred over the owner (moved up by half its height when
// top <= 0, else with its top edge at top) or reuses the open one; a non-empty
// caption replaces the caption and clears the three status lines; the window
// comes to the front without taking the focus. Nothing while
// TerminateRequested is set, nor without owner while no window is open.
void ShowProgressAt(QWidget *owner, const QString &caption, int top);
void ShowProgress(QWidget *owner, const QString &caption);

// The setters act only while the window is open and visible.
void SetProgressCaption(const QString &text);  // also clears status lines 2 and 3
void SetProgressStatus(const QString &text);
void SetProgressStatus2(const QString &text);
void SetProgressStatus3(const QString &text);
void SetProgressWarning(const QString &text);
void ShowProgressBar(bool show);
void ShowAbortButton(bool show);

// Shows or hides the open window without closing it.
void SetProgressVisible(bool visible);
bool ProgressVisible();
// Hides and frees the window.
void CloseProgress();
// The bar of the open window for callers that move it themselves; nullptr
// while none is open.
QProgressBar *ProgressBar();

// Lets the windows repaint during a long loop: on the user-interface thread
// only, at most every 100 ms (at once on the first call after the window
// opened), and without user input or timers, so that no other command starts
// meanwhile.
// Cheap enough to call once a row. With now set (before one long step that
// cannot pump itself, such as a file copy) it runs whatever the time since
// the last pass, and leaves the loops' pace as it was.
void ProgressPump(bool now = false);
