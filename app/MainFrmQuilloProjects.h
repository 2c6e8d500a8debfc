#pragma once
// The main window's label-service projects: the projects window over the
// schedule (File and bundling popup), the load of every project on the
// service into a second window that a forced close of the dialogs spares, and
// the two "Where are bundles" commands that open a job's last bundle position
// on the web map.

#include <QObject>
#include <QPointer>
#include <QString>

#include <memory>

class QuilloServerTables;
class TfrmMain;
class TfrmProjects;
class WarehouseSession;
struct MainWindowHooks;
struct ProjectsWindowSetup;

namespace QuilloProjectTexts {
inline const QString NoQuilloCaption = QStringLiteral("No Quillo information available");
inline const QString NoLocationCaption = QStringLiteral("No location information available");
inline const QString NotIncluded = QStringLiteral("Bundle Project not included in Quillo data.");
inline const QString NotAdded = QStringLiteral("Bundle has not been added to Quillo");
inline const QString NotScanned = QStringLiteral("Bundle has not been scanned");
inline const QString ProjectNotScanned = QStringLiteral("Bundle Project has not been scanned.");
} // namespace QuilloProjectTexts

class TMainQuilloProjects : public QObject {
    Q_OBJECT
public:
    explicit TMainQuilloProjects(TfrmMain &main);
    ~TMainQuilloProjects() override;

    TfrmMain &main;
    QPointer<TfrmProjects> frmProjects;         // database mode
    QPointer<TfrmProjects> frmServerProjects;   // server mode
    std::unique_ptr<QuilloServerTables> serverTables;

    void mnuFileQuilloProjectsClick();
    void mnuPopupBundlingQuilloClick();
    void mnuFileProjectsonQuilloserverClick();
    void LoadQuilloServerProjects();
    void mnuPopupBundlingWherearebundlesClick();
    void mnuPopupWherearebundlesClick();

private:
    WarehouseSession *session() const;
    bool scheduleOpen() const;
    ProjectsWindowSetup windowSetup() const;
    QString currentJobValue(const QString &field) const;
    void openLocal(const QString &jobFilter);
};

TMainQuilloProjects *QuilloProjectsOf(TfrmMain &main);

// Makes every main window created from these hooks own a TMainQuilloProjects.
void InstallQuilloProjectsWiring(MainWindowHooks &hooks);
