#pragma once
// The splash window: shown during start-up, reused as the About window, and
// warns when the program's disk is nearly full.

#include "common/ProgramGlobals.h"   // ProgramDriveFreeMB, DataVersionText
#include "platform/WindowMessages.h"

#include <QDialog>
#include <QString>
#include <QUrl>
#include <functional>

class QLabel;
class QPushButton;

// The support address of the mail link (site setting); empty: no link.
void SetSupportAddress(const QString &address);
QString SupportAddress();

// The mail link: "mailto:" the address with the subject "Request for Technical
// Support for Tarnwick, Version: " + version and an optional body, every part
// percent-encoded. An empty or malformed address gives an invalid URL.
QUrl SupportMailUrl(const QString &address, const QString &version, const QString &body = QString());

class TFrmSplash : public QDialog {
    Q_OBJECT
public:
    // Free megabytes of the file system holding a path (0 when unknown).
    using FreeSpaceProbe = std::function<qint64(const QString &path)>;

    explicit TFrmSplash(QWidget *parent = nullptr);
    ~TFrmSplash() override;

    // Tests measure a pretend disk; nullptr goes back to the real one.
    static void setFreeSpaceProbe(FreeSpaceProbe probe);

    MessageHandlerTable &messages() { return *m_messages; }
    QString versionText() const { return m_version; }
    // Opens the user's mail program on the support message.
    void openSupportMail();
    bool lowSpaceShowing() const { return m_lowSpace; }

    QLabel *lblTitle;
    QLabel *lblVersion;
    QLabel *lblDeveloped;
    QLabel *lblCopyright;
    QLabel *lblWebAddr;
    QLabel *lblStats;
    QLabel *lblDataVersion;
    QPushButton *btnExit;
    QPushButton *btnLowFreeSpace;

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void measureDisk();
    void layoutControls();
    MessageHandlerTable *m_messages;
    QString m_version;
    bool m_lowSpace = false;
    bool m_grown = false;
};

// The splash window from start-up until the About window frees it.
extern TFrmSplash *FrmSplash;

// Shows the splash as the About window (modal, with its Exit button) in
// front of its owner (the active window when none), then frees it.
void ShowAboutBox(QWidget *owner = nullptr);
