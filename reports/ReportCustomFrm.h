#pragma once
// The custom period report chooser: one check box per CPR setting in ten
// groups, saved to and retrieved from CPR files. Made on first use and kept
// for the run (it belongs to no window), so a later opening shows the boxes
// as the user left them; freed at program end.

#include "platform/BaseDialog.h"
#include "reports/CprSettings.h"

#include <QPointer>
#include <QVector>

class QCheckBox;
class QGroupBox;
class QLabel;
class QPushButton;

class TfrmReportCustom : public TBaseDialog {
    Q_OBJECT
public:
    explicit TfrmReportCustom(const CprTitles &titles);
    ~TfrmReportCustom() override;

    QLabel *lblCPRfileCaption;
    QLabel *lblCPRfile;
    QPushButton *btnSave;
    QPushButton *btnRetrieve;
    QPushButton *btnDone;

    // A check box was clicked since creation or the last save or full read.
    bool CprChangesPending = false;

    void NormaliseCprFileName(bool saving);
    void WriteCprFile(const QString &file);
    void ReadCprFile(const QString &file, bool interactive);
    void btnSaveClick();
    void btnRetrieveClick();
    void btnDoneClick();

    // The check boxes' states, one per CPR setting in file order.
    QVector<bool> settingValues() const;
    QCheckBox *settingBox(int setting) const { return m_boxes.value(setting); }
    QGroupBox *groupBox(int group) const { return m_groups.value(group); }

    // The window the next showing is centred over (not kept afterwards).
    void setCentreOver(QWidget *window) { m_centreOver = window; }

protected:
    void reject() override;
    void showEvent(QShowEvent *event) override;

private:
    void buildControls(const CprTitles &titles);
    void syncGroupItems();
    void setSettingValues(const QVector<bool> &values);
    bool askFile(bool save, QString &chosen);
    void takeChosenFile(const QString &chosen);

    QVector<QCheckBox *> m_boxes;              // per setting
    QVector<QGroupBox *> m_groups;             // per group
    QVector<QCheckBox *> m_include;            // per group; nullptr for the project
    QVector<QVector<QCheckBox *>> m_items;     // per group
    QPointer<QWidget> m_centreOver;
};

// The chooser while it exists.
extern QPointer<TfrmReportCustom> frmReportCustom;

// Shows the chooser modally, centred over the window; creates it on first use
// with the captions the titles give. Returns the modal result.
int ShowReportCustom(QWidget *over, const CprTitles &titles);
// Frees the chooser (at program end; tests).
void FreeReportCustom();
