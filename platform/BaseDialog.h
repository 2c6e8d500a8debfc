#pragma once
// The base of every dialog of the program: a borderless pop-up with a painted
// title strip (grey while the dialog is inactive), close and minimise images
// at the strip's right end, dragged by its strip, centred over its caller and
// kept on its monitor, and closed once a modal result is set. Each dialog owns
// its own message table. Open dialogs are registered, so the main window can
// close all of them at once.

#include "platform/WindowMessages.h"

#include <QDialog>
#include <QList>
#include <QPoint>
#include <functional>

class TCaptionButton;

// Modal results, numbered like the message box answers.
enum ModalResultCode : int {
    mrNone = 0,
    mrOk = 1,
    mrCancel = 2,
    mrAbort = 3,
    mrRetry = 4,
    mrIgnore = 5,
    mrYes = 6,
    mrNo = 7,
};

class TBaseDialog : public QDialog {
    Q_OBJECT
public:
    static constexpr int HeaderHeight = 24;

    // caller: the window the dialog is centred over (and its parent).
    // freeOnClose: the dialog deletes itself once closed (dialogs created on
    // demand).
    explicit TBaseDialog(QWidget *caller = nullptr, const QString &caption = QString(),
                         bool freeOnClose = false);
    ~TBaseDialog() override;

    // A normal captioned window with the system's title bar and only a close
    // box in place of the painted strip and its images; it stays registered
    // like every other dialog. Call from the constructor, before showing.
    void UseSystemFrame();
    bool systemFramed() const { return m_framed; }

    void setCaptionText(const QString &caption);
    QString captionText() const { return m_caption; }

    // The area below the strip where a dialog places its controls.
    QWidget *body() const { return m_body; }
    MessageHandlerTable &messages() { return *m_messages; }

    // Setting a result other than mrNone closes the dialog once the current
    // event has returned; exec() then answers that result.
    void setModalResult(int result);
    int modalResult() const { return m_modalResult; }

    // A dialog the main window's forced close of all dialogs leaves open.
    void setSparedByCloseAll(bool spared) { m_sparedByCloseAll = spared; }
    bool sparedByCloseAll() const { return m_sparedByCloseAll; }

    QWidget *caller() const { return m_caller; }
    TCaptionButton *closeImage() const { return m_imgClose; }
    TCaptionButton *minimizeImage() const { return m_imgMinimize; }
    QRect headerRect() const;

    int exec() override;
    void done(int result) override;
    void reject() override;

    // Every dialog alive, in the order of creation, and those of them shown.
    static QList<TBaseDialog *> allDialogs();
    static QList<TBaseDialog *> openDialogs();

    // Runs whenever a dialog closes (the main window uses it to let go of the
    // schedule after it forced the dialogs closed).
    using CloseHook = std::function<void(TBaseDialog *)>;
    static void setCloseHook(CloseHook hook);

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void changeEvent(QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    void placeCaptionImages();

    QString m_caption;
    QWidget *m_caller;
    QWidget *m_body;
    MessageHandlerTable *m_messages;
    TCaptionButton *m_imgClose;
    TCaptionButton *m_imgMinimize;
    int m_modalResult = mrNone;
    bool m_placed = false;
    bool m_framed = false;
    bool m_sparedByCloseAll = false;
    bool m_dragging = false;
    QPoint m_dragOffset;
};
