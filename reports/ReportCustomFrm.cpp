/*
 * A dialog for choosing which fields and groups a custom period report includes, and for saving
 * and retrieving those choices as CPR files. The constructor builds one check box per setting in a
 * fixed order, so the box list is also the order of the values written to and read from a file. A
 * group's include box enables or disables that group's item boxes through syncGroupItems. Any
 * click marks changes pending, which Done asks about before closing. One instance is kept in
 * frmReportCustom: ShowReportCustom creates it on first use, and FreeReportCustom deletes it when
 * the application shuts down.
 */
#include "reports/ReportCustomFrm.h"

#include "common/MessageBoxes.h"
#include "common/Prompter.h"
#include "common/TextHelpers.h"
#include "platform/HeaderStrip.h"
#include "platform/WindowPlacement.h"
#include "reports/ReportSettingsHooks.h"

#include <QBuffer>
#include <QCheckBox>
#include <QCoreApplication>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <exception>

// The single kept instance; QPointer turns null when the dialog is destroyed.
QPointer<TfrmReportCustom> frmReportCustom;

namespace {

QString L(const char *s) { return QString::fromLatin1(s); }

// A caption and a pattern separated by '|', handed to the file question.
const QString kFilter = QStringLiteral("CPR Files|*.CPR");

// Shown when asking for a file, or handling its name, throws.
void ShowWindowsProblem()
{
    TopMessage(L("Please try again"), L("Windows problem"));
}

} // namespace

TfrmReportCustom::TfrmReportCustom(const CprTitles &titles)
    : TBaseDialog(nullptr, QStringLiteral("Custom period report manager"))
{
    setObjectName(QStringLiteral("frmReportCustom"));
    setWindowTitle(QStringLiteral("Custom Reports"));
    buildControls(titles);
    minimizeImage()->hide();   // not offered in this window
    ApplyFormScale(this);
    // Starts with no changes pending; the silent load below leaves this clear even when the file
    // is only partly read.
    CprChangesPending = false;
    // The remembered file becomes NONE when it cannot be found, and then nothing is loaded and
    // every box keeps its checked state.
    NormaliseCprFileName(false);
    if (CustomReportFile() != L("NONE"))
        ReadCprFile(CustomReportFolder() + CustomReportFile(), false);
    // Item enabled states must follow the include boxes as just loaded.
    syncGroupItems();
}

TfrmReportCustom::~TfrmReportCustom() = default;

void TfrmReportCustom::buildControls(const CprTitles &titles)
{
    QFont f(QStringLiteral("Liberation Sans"));
    f.setPixelSize(11);
    setFont(f);
    setFixedSize(588, 706);

    const QVector<CprField> fields = CprFields(titles);
    const QVector<CprSetting> &settings = CprSettings();
    const QVector<CprGroup> &groups = CprGroups();
    // All three per-group arrays are indexed by group number and sized before any box is created.
    m_groups.resize(kCprGroups);
    m_include.resize(kCprGroups);
    m_items.resize(kCprGroups);
    QVector<QVBoxLayout *> groupLayouts(kCprGroups, nullptr);
    for (int g = 0; g < kCprGroups; ++g) {
        m_groups[g] = new QGroupBox(groups[g].boxCaption, body());
        m_groups[g]->setObjectName(groups[g].boxName);
        // Group 0 gets a grid layout built below; the other groups stack their boxes vertically.
        if (g != 0) {
            groupLayouts[g] = new QVBoxLayout(m_groups[g]);
            groupLayouts[g]->setContentsMargins(6, 2, 4, 2);
            groupLayouts[g]->setSpacing(0);
        }
    }
    auto *projectLayout = new QGridLayout(m_groups[0]);
    projectLayout->setContentsMargins(8, 2, 8, 2);
    projectLayout->setVerticalSpacing(0);

    // Settings are visited in CprSettings order, and each box is appended to m_boxes in that
    // order, which fixes the position of its value in settingValues and in a file.
    for (int i = 0; i < settings.size(); ++i) {
        const CprSetting &s = settings[i];
        auto *box = new QCheckBox(m_groups[s.group]);
        box->setChecked(true);
        if (s.isGroup) {
            box->setObjectName(groups[s.group].includeName);
            box->setText(groups[s.group].includeCaption);
            m_include[s.group] = box;
            m_boxes.append(box);
            // Toggling an include box re-enables or disables that group's items and marks changes
            // pending.
            connect(box, &QCheckBox::clicked, this, [this] {
                syncGroupItems();
                CprChangesPending = true;
            });
            groupLayouts[s.group]->addWidget(box);
            continue;
        }
        const CprField &field = fields[s.field];
        box->setObjectName(field.boxName);
        box->setText(field.boxCaption);
        m_items[s.group].append(box);
        connect(box, &QCheckBox::clicked, this, [this] { CprChangesPending = true; });
        if (s.group == 0) {
            // Group 0's items fill the grid column by column, four rows to a column: the sixth
            // item (n = 5) goes to row 1, column 1.
            const int n = int(m_items[0].size()) - 1;
            projectLayout->addWidget(box, n % 4, n / 4);
        } else {
            groupLayouts[s.group]->addWidget(box);
        }
        m_boxes.append(box);
    }
    for (int g = 1; g < kCprGroups; ++g)
        groupLayouts[g]->addStretch(1);

    auto *layout = new QVBoxLayout(body());
    layout->setContentsMargins(8, 6, 8, 8);
    layout->setSpacing(4);
    layout->addWidget(m_groups[0]);
    auto *grid = new QGridLayout;
    grid->setSpacing(6);
    for (int g = 1; g < kCprGroups; ++g)
        grid->addWidget(m_groups[g], (g - 1) / 3, (g - 1) % 3);
    layout->addLayout(grid, 1);

    auto *fileRow = new QHBoxLayout;
    lblCPRfileCaption = new QLabel(QStringLiteral("Current Custom Period Report file:"), body());
    lblCPRfileCaption->setObjectName(QStringLiteral("lblCPRfileCaption"));
    lblCPRfile = new QLabel(body());
    lblCPRfile->setObjectName(QStringLiteral("lblCPRfile"));
    fileRow->addWidget(lblCPRfileCaption);
    fileRow->addWidget(lblCPRfile, 1);
    layout->addLayout(fileRow);

    auto *buttons = new QHBoxLayout;
    btnSave = new QPushButton(QStringLiteral("Save"), body());
    btnSave->setObjectName(QStringLiteral("btnSave"));
    btnRetrieve = new QPushButton(QStringLiteral("Retrieve"), body());
    btnRetrieve->setObjectName(QStringLiteral("btnRetrieve"));
    btnDone = new QPushButton(QStringLiteral("Done"), body());
    btnDone->setObjectName(QStringLiteral("btnDone"));
    buttons->addWidget(btnSave);
    buttons->addWidget(btnRetrieve);
    buttons->addSpacing(90);
    buttons->addWidget(btnDone);
    buttons->addStretch(1);
    layout->addLayout(buttons);
    connect(btnSave, &QPushButton::clicked, this, [this] { btnSaveClick(); });
    connect(btnRetrieve, &QPushButton::clicked, this, [this] { btnRetrieveClick(); });
    connect(btnDone, &QPushButton::clicked, this, [this] { btnDoneClick(); });
}

QVector<bool> TfrmReportCustom::settingValues() const
{
    QVector<bool> values;
    // The values come in m_boxes order, the include boxes among them.
    for (QCheckBox *box : m_boxes)
        values << box->isChecked();
    return values;
}

void TfrmReportCustom::setSettingValues(const QVector<bool> &values)
{
    // Only as many values as there are both boxes and values are applied; any extra values or
    // boxes are left alone.
    for (int i = 0; i < m_boxes.size() && i < values.size(); ++i)
        m_boxes[i]->setChecked(values[i]);
}

void TfrmReportCustom::syncGroupItems()
{
    // Group 0's items are never disabled here; the items of every other group follow their group's
    // include box.
    for (int g = 1; g < kCprGroups; ++g)
        for (QCheckBox *box : m_items[g])
            box->setEnabled(m_include[g]->isChecked());
}

void TfrmReportCustom::NormaliseCprFileName(bool saving)
{
    SetCustomReportFile(CprFileName(CustomReportFile()));
    // When loading, a file that cannot be found becomes NONE; when saving, the new name is kept
    // even though the file does not exist yet.
    if (!saving && FindCprFile(CustomReportFolder(), CustomReportFile()).isEmpty())
        SetCustomReportFile(L("NONE"));
    const QString file = CustomReportFile();
    // The label shows NONE on its own, or else the full path.
    lblCPRfile->setText(file == L("NONE") ? file : CustomReportFolder() + file);
}

void TfrmReportCustom::WriteCprFile(const QString &file)
{
    if (QFileInfo::exists(file)) {
        const int answer = TopMessageBox(L("File: ") + file + L(" already exists.") + CRLF
                                             + L("Replace with current settings?"),
                                         L("Overwrite?"), MB_YESNO | MB_ICONQUESTION);
        if (answer != IDYES)
            return;
    }
    // The settings go out as lines built from the current box values; only a successful write
    // clears the pending changes.
    if (WriteCprFileSafely(file, CprFileLines(settingValues()))) {
        TopMessage(L("The file: ") + CRLF + file + CRLF + L("has been created that contains the current settings."),
                   L("File Created"));
        CprChangesPending = false;
    } else {
        TopMessage(L("The file: ") + CRLF + file + CRLF + L("was not able to be successfully created."),
                   L("File Error"));
    }
}

void TfrmReportCustom::ReadCprFile(const QString &file, bool interactive)
{
    const QString folder = CustomReportFolder();
    // Only the file name is taken from the path; the folder comes from the current
    // CustomReportFolder.
    const QString name = QFileInfo(file).fileName();
    QByteArray bytes;
    QBuffer in(&bytes);
    if (!ReadCprFileBytes(folder, name, &bytes) || !in.open(QIODevice::ReadOnly)) {
        TopMessage(L("Could not open file ") + folder + name, L("File Not Found"));
        return;
    }
    // values starts as the current box states and is handed to ReadCprValues to fill.
    QVector<bool> values = settingValues();
    switch (ReadCprValues(in, values)) {
    // An empty or invalid file leaves every box untouched.
    case CprReadStatus::Empty:
        TopMessage(L("There appears to be no data in this file"), L("Error reading file"));
        return;
    case CprReadStatus::Invalid:
        TopMessage(L("This appears to be not be a Custom Period Report settings file"), L("Invalid file"));
        return;
    case CprReadStatus::ReadError:
        // A partial read still applies what was read but leaves the pending-changes flag as it
        // was.
        setSettingValues(values);
        if (interactive)
            TopMessage(L("Some options not set due to a problem when reading the file."),
                       L("Retrieval NOT complete"));
        break;
    default:
        setSettingValues(values);
        CprChangesPending = false;
        break;
    }
    syncGroupItems();
}

bool TfrmReportCustom::askFile(bool save, QString &chosen)
{
    FileQuestion q;
    q.kind = save ? FileQuestionKind::SaveFile : FileQuestionKind::OpenFile;
    q.caption = save ? L("Save As") : L("Open");
    q.folder = CustomReportFolder();
    if (CustomReportFile() != L("NONE"))
        q.fileName = CustomReportFile();
    q.filter = kFilter;
    // Cancelling and choosing an empty name both count as no file.
    return ThePrompter().fileQuestion(q, chosen) && !chosen.isEmpty();
}

void TfrmReportCustom::takeChosenFile(const QString &chosen)
{
    const QFileInfo info(chosen);
    // The folder keeps a trailing slash because paths are built by joining the folder and the file
    // name directly.
    SetCustomReportFolder(info.absolutePath() + QLatin1Char('/'));
    SetCustomReportFile(info.fileName());
}

void TfrmReportCustom::btnSaveClick()
{
    QString file;
    // Only the file question and the name handling are guarded here; WriteCprFile reports its own
    // outcome.
    try {
        QString chosen;
        if (!askFile(true, chosen))
            return;
        takeChosenFile(chosen);
        NormaliseCprFileName(true);
        file = CustomReportFolder() + CustomReportFile();
    } catch (const std::exception &) {
        ShowWindowsProblem();
        return;
    }
    WriteCprFile(file);
}

void TfrmReportCustom::btnRetrieveClick()
{
    QString file;
    try {
        QString chosen;
        if (!askFile(false, chosen))
            return;
        takeChosenFile(chosen);
        NormaliseCprFileName(false);
        file = CustomReportFolder() + CustomReportFile();
    } catch (const std::exception &) {
        ShowWindowsProblem();
        return;
    }
    ReadCprFile(file, true);
}

void TfrmReportCustom::btnDoneClick()
{
    // Unsaved changes need a Yes before the dialog closes; No keeps it open.
    if (CprChangesPending) {
        const int answer = TopMessageBox(L("Changes have been made and not saved to a file") + CRLF
                                             + L("OK to abandon changes"),
                                         L("Changes not saved"), MB_YESNO | MB_ICONQUESTION);
        if (answer != IDYES)
            return;
    }
    // Ends exec with an OK result.
    setModalResult(mrOk);
}

void TfrmReportCustom::reject()
{
    // The close image and Escape go through Done.
    btnDoneClick();
}

void TfrmReportCustom::showEvent(QShowEvent *event)
{
    TBaseDialog::showEvent(event);
    // Centred over the widget given for this showing, otherwise kept on a monitor.
    if (m_centreOver)
        CenterFormOver(this, m_centreOver);
    else
        KeepFormOnMonitor(this);
}

int ShowReportCustom(QWidget *over, const CprTitles &titles)
{
    // The dialog is created once and reused by later calls, keeping its box states between
    // showings.
    if (!frmReportCustom) {
        frmReportCustom = new TfrmReportCustom(titles);
        static bool routineAdded = false;
        // The post routine is registered once per process, so FreeReportCustom runs during
        // QCoreApplication teardown even when the dialog has been created again.
        if (!routineAdded) {
            routineAdded = true;
            qAddPostRoutine(FreeReportCustom);
        }
    }
    TfrmReportCustom *dlg = frmReportCustom;
    dlg->setCentreOver(over);
    const int result = dlg->exec();
    // The dialog may be gone once exec returns, so the guarded pointer is checked before the
    // centring widget is cleared.
    if (frmReportCustom)
        frmReportCustom->setCentreOver(nullptr);
    return result;
}

void FreeReportCustom()
{
    delete frmReportCustom.data();
    // The guarded pointer is cleared, so the next ShowReportCustom builds a new dialog.
    frmReportCustom = nullptr;
}
