#pragma once
// The main window's crew sizes: the File menu's "Men Per Area" dialog, the
// validators of the grid's six crew columns, and the rule that keeps the
// Nipple and Non Welded crews read-only while their pair is combined.

#include "jobs/rules/WorkAreas.h"
#include "platform/grid/GridHooks.h"

#include <QObject>
#include <QVariant>

#include <functional>
#include <optional>

class TfrmMain;
class TfrmMenPerArea;
class TMainGridEditing;
class TMainSchedule;
struct MainWindowHooks;

class TMainCrew : public QObject {
    Q_OBJECT
public:
    TMainCrew(TfrmMain &main, TMainSchedule &schedule, TMainGridEditing &editing);
    ~TMainCrew() override;

    TfrmMain &main;
    TMainSchedule &schedule;
    TMainGridEditing &editing;

    void mnuFileMenPerAreaClick();
    // How the dialog is shown (tests replace it); default: exec.
    std::function<int(TfrmMenPerArea &)> showDialog;

    // The grid's validate hook for the six crew columns; none for the others.
    std::optional<GridValidation> ValidateCrewColumn(const GridCellContext &cell, QVariant &value);
    GridValidation colMenLinePropertiesValidate(const GridCellContext &cell, QVariant &value);
    GridValidation colMenNipplePropertiesValidate(const GridCellContext &cell, QVariant &value);
    GridValidation colMenWeldedPropertiesValidate(const GridCellContext &cell, QVariant &value);
    GridValidation colMenNonWeldedPropertiesValidate(const GridCellContext &cell, QVariant &value);
    GridValidation colMenOutletsPropertiesValidate(const GridCellContext &cell, QVariant &value);
    GridValidation colMenHangerPropertiesValidate(const GridCellContext &cell, QVariant &value);

    // The Nipple and Non Welded crew columns editable or locked (the crew
    // data's opening and the dialog's close).
    void SetCrewColumnsEditable(bool nippleEditable, bool nonWeldedEditable);
    // The same from the rights and the program's combine settings.
    void ApplyCrewColumnRule();

private:
    GridValidation validateCrew(QVariant &value, WorkArea area);
};

// Makes every main window created from these hooks own a TMainCrew (object
// name "Crew"). Install after the quantities and menus wiring.
void InstallCrewWiring(MainWindowHooks &hooks);
TMainCrew *CrewOf(TfrmMain &main);
