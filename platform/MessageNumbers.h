#pragma once
// The program's private message numbers (WM_USER + n), one name each.

#include "platform/WindowMessages.h"

// Main window.
constexpr unsigned WM_OPENBRANCHLIST = 0x401;
constexpr unsigned WM_LOADSCHEDULE = 0x402;
constexpr unsigned WM_ASSIGNNEWPRIORITIES = 0x406;
constexpr unsigned WM_EXPANDFOCUSEDGROUP = 0x40F;
constexpr unsigned WM_FOCUSGRID = 0x411;
constexpr unsigned WM_CHECKSPLITTOTALS = 0x414;
constexpr unsigned WM_RESETDONECOUNTS = 0x415;
constexpr unsigned WM_FOCUSCOLUMN = 0x41E;
constexpr unsigned WM_APPLYQUANTITYEDIT = 0x427;
constexpr unsigned WM_POSTPENDINGEDIT = 0x428;
constexpr unsigned WM_POLLCHANGES = 0x429;
constexpr unsigned WM_RENUMBERPRIORITY = 0x42A;
constexpr unsigned WM_RENUMBERAFTERDATEMOVE = 0x42B;
constexpr unsigned WM_SETHDSMINWIDTH = 0x42C;
constexpr unsigned WM_SETSHIPMINWIDTH = 0x42D;
constexpr unsigned WM_APPLYPOPUPVALUE = 0x42F;
constexpr unsigned WM_STOREDESIGNLAYOUT = 0x430;
constexpr unsigned WM_OPENRECURRING = 0x431;
constexpr unsigned WM_RECURRINGAUTOADD = 0x432;
constexpr unsigned WM_OPENDRIVERS = 0x433;
constexpr unsigned WM_OPENPLC = 0x434;
constexpr unsigned WM_SYNCWAREHOUSES = 0x435;
constexpr unsigned WM_OPENPROJECTS = 0x436;
constexpr unsigned WM_OPENQUILLOLABELS = 0x437;
constexpr unsigned WM_OPENUNFILTERED = 0x438;
constexpr unsigned WM_REQUERYUNFILTERED = 0x439;
constexpr unsigned WM_CLOSEJOBDATABASE = 0x43A;
constexpr unsigned WM_CLOSEPROGRESS = 0x43B;
constexpr unsigned WM_PAUSETIMERS = 0x43D;
constexpr unsigned WM_REGROUP = 0x441;
constexpr unsigned WM_DROPDONE = 0x446;
constexpr unsigned WM_OPENREPORTPDF = 0x449;
constexpr unsigned WM_OPENCREWSIZES = 0x452;
constexpr unsigned WM_ASKUSERDETAILS = 0x469;
constexpr unsigned WM_DATABASESELECTION = 0x46A;
constexpr unsigned WM_BUILDSHOPBUTTONS = 0x46B;
constexpr unsigned WM_RESTOREMANAGERVIEW = 0x46D;
constexpr unsigned WM_OPENWAREHOUSE = 0x46E;
constexpr unsigned WM_RUNBACKUP = 0x46F;
constexpr unsigned WM_RUNPURGE = 0x470;
constexpr unsigned WM_ARMAUTOCOPY = 0x471;
constexpr unsigned WM_RELAYOUTGRID = 0x473;
constexpr unsigned WM_CHECKSUSPENSION = 0x474;
constexpr unsigned WM_STARTUPVIEW = 0x475;
constexpr unsigned WM_RESTORECURSOR = 0x476;
constexpr unsigned WM_MULTIDAYMENUS = 0x477;
constexpr unsigned WM_RENAMEWAREHOUSE = 0x47B;
constexpr unsigned WM_REOPENSCHEDULE = 0x4C7;
constexpr unsigned WM_PICKERFILECOPIED = 0x4C9;     // the workbook picker copied a file
constexpr unsigned WM_REQUERYSCHEDULE = 0x4CB;
constexpr unsigned WM_ASKBRANCHLOCATION = 0x4D2;
constexpr unsigned WM_BUNDLINGDONE = 0x720;
constexpr unsigned WM_BUNDLINGCLOSED = 0x721;
constexpr unsigned WM_BUNDLINGWINDOW = 0x722;
// Main window to a bundling session only (the window has no handler for it).
constexpr unsigned WM_BUNDLINGDONEREPLY = 0x725;

// Every number the main window handles, with its name, in table order.
struct MessageName {
    unsigned number;
    const char *name;
};
inline constexpr MessageName MainWindowMessages[] = {
    {WM_OPENBRANCHLIST, "WM_OPENBRANCHLIST"},
    {WM_LOADSCHEDULE, "WM_LOADSCHEDULE"},
    {WM_ASSIGNNEWPRIORITIES, "WM_ASSIGNNEWPRIORITIES"},
    {WM_EXPANDFOCUSEDGROUP, "WM_EXPANDFOCUSEDGROUP"},
    {WM_FOCUSGRID, "WM_FOCUSGRID"},
    {WM_CHECKSPLITTOTALS, "WM_CHECKSPLITTOTALS"},
    {WM_RESETDONECOUNTS, "WM_RESETDONECOUNTS"},
    {WM_FOCUSCOLUMN, "WM_FOCUSCOLUMN"},
    {WM_APPLYQUANTITYEDIT, "WM_APPLYQUANTITYEDIT"},
    {WM_POSTPENDINGEDIT, "WM_POSTPENDINGEDIT"},
    {WM_POLLCHANGES, "WM_POLLCHANGES"},
    {WM_RENUMBERPRIORITY, "WM_RENUMBERPRIORITY"},
    {WM_RENUMBERAFTERDATEMOVE, "WM_RENUMBERAFTERDATEMOVE"},
    {WM_SETHDSMINWIDTH, "WM_SETHDSMINWIDTH"},
    {WM_SETSHIPMINWIDTH, "WM_SETSHIPMINWIDTH"},
    {WM_APPLYPOPUPVALUE, "WM_APPLYPOPUPVALUE"},
    {WM_STOREDESIGNLAYOUT, "WM_STOREDESIGNLAYOUT"},
    {WM_OPENRECURRING, "WM_OPENRECURRING"},
    {WM_RECURRINGAUTOADD, "WM_RECURRINGAUTOADD"},
    {WM_OPENDRIVERS, "WM_OPENDRIVERS"},
    {WM_OPENPLC, "WM_OPENPLC"},
    {WM_SYNCWAREHOUSES, "WM_SYNCWAREHOUSES"},
    {WM_OPENPROJECTS, "WM_OPENPROJECTS"},
    {WM_OPENQUILLOLABELS, "WM_OPENQUILLOLABELS"},
    {WM_OPENUNFILTERED, "WM_OPENUNFILTERED"},
    {WM_REQUERYUNFILTERED, "WM_REQUERYUNFILTERED"},
    {WM_CLOSEJOBDATABASE, "WM_CLOSEJOBDATABASE"},
    {WM_CLOSEPROGRESS, "WM_CLOSEPROGRESS"},
    {WM_PAUSETIMERS, "WM_PAUSETIMERS"},
    {WM_REGROUP, "WM_REGROUP"},
    {WM_DROPDONE, "WM_DROPDONE"},
    {WM_OPENREPORTPDF, "WM_OPENREPORTPDF"},
    {WM_OPENCREWSIZES, "WM_OPENCREWSIZES"},
    {WM_ASKUSERDETAILS, "WM_ASKUSERDETAILS"},
    {WM_DATABASESELECTION, "WM_DATABASESELECTION"},
    {WM_BUILDSHOPBUTTONS, "WM_BUILDSHOPBUTTONS"},
    {WM_RESTOREMANAGERVIEW, "WM_RESTOREMANAGERVIEW"},
    {WM_OPENWAREHOUSE, "WM_OPENWAREHOUSE"},
    {WM_RUNBACKUP, "WM_RUNBACKUP"},
    {WM_RUNPURGE, "WM_RUNPURGE"},
    {WM_ARMAUTOCOPY, "WM_ARMAUTOCOPY"},
    {WM_RELAYOUTGRID, "WM_RELAYOUTGRID"},
    {WM_CHECKSUSPENSION, "WM_CHECKSUSPENSION"},
    {WM_STARTUPVIEW, "WM_STARTUPVIEW"},
    {WM_RESTORECURSOR, "WM_RESTORECURSOR"},
    {WM_MULTIDAYMENUS, "WM_MULTIDAYMENUS"},
    {WM_RENAMEWAREHOUSE, "WM_RENAMEWAREHOUSE"},
    {WM_REOPENSCHEDULE, "WM_REOPENSCHEDULE"},
    {WM_PICKERFILECOPIED, "WM_PICKERFILECOPIED"},
    {WM_REQUERYSCHEDULE, "WM_REQUERYSCHEDULE"},
    {WM_ASKBRANCHLOCATION, "WM_ASKBRANCHLOCATION"},
    {WM_BUNDLINGDONE, "WM_BUNDLINGDONE"},
    {WM_BUNDLINGCLOSED, "WM_BUNDLINGCLOSED"},
    {WM_BUNDLINGWINDOW, "WM_BUNDLINGWINDOW"},
};

// Scrap window (its own table).
constexpr unsigned WM_SCRAPRELOAD = WM_USER + 0x02;      // 0x402: wParam the Scrap ID to focus again
constexpr unsigned WM_SCRAPFOCUSGRID = WM_USER + 0x11;   // 0x411
constexpr unsigned WM_SCRAPTOFRONT = WM_USER + 0x19;     // 0x419
constexpr unsigned WM_SCRAPEXPAND = WM_USER + 0x41;      // 0x441
constexpr unsigned WM_SCRAPSORTCHECK = WM_USER + 0x4A;   // 0x44A
constexpr unsigned WM_SCRAPFOCUSMAX = WM_USER + 0x79;    // 0x479
constexpr unsigned WM_SCRAPRECALC = WM_USER + 0x7A;      // 0x47A: wParam the Scrap ID

// Projects window (its own table).
constexpr unsigned WM_PROJECTSREQUERY = WM_USER + 0x02;     // 0x402
constexpr unsigned WM_PROJECTSFOCUSGRID = WM_USER + 0x11;   // 0x411
constexpr unsigned WM_PROJECTSTOFRONT = WM_USER + 0x19;     // 0x419
constexpr unsigned WM_PROJECTSEXPAND = WM_USER + 0x41;      // 0x441: the focused project's labels shown
constexpr unsigned WM_PROJECTSRELOAD = WM_USER + 0x75;      // 0x475
constexpr unsigned WM_PROJECTSLOCATEJOB = WM_USER + 0x79;   // 0x479: to QuilloJobID's project

// Schedule detail dialog (its own table).
constexpr unsigned WM_DETAILRECALC = WM_USER + 0x50;     // 0x450: crew rescale and totals

// Crew-size dialog (its own table).
constexpr unsigned WM_CREWCOMBINECHANGED = WM_USER + 0x0D;   // 0x40D: a combine box was clicked
constexpr unsigned WM_CREWMENCHANGED = WM_USER + 0x0E;       // 0x40E: a crew was edited

// Multi-day dialog (its own table, beside the shared numbers it handles).
constexpr unsigned WM_DIALOGTOFRONT = WM_USER + 0x19;    // 0x419
constexpr unsigned WM_CLOSEDIALOGDATA = WM_USER + 0x6C;  // 0x46C: closes the dialog's dataset

// Recurring events dialog (its own table).
constexpr unsigned WM_POSTEVENTEDIT = WM_USER + 0x28;    // 0x428: posts a pending event edit

// Reports window (its own table).
constexpr unsigned WM_SNAPWEEKENDING = WM_USER + 0x1C;   // 0x41C: the week box to its week key day
constexpr unsigned WM_REQUERYPERIODS = WM_USER + 0x1D;   // 0x41D: the period list reopened

// Branch update window (its own table).
constexpr unsigned WM_BRANCHCOMPARE = WM_USER + 0x01;   // 0x401: post, reopen, compare, relocate

// Splash window.
constexpr unsigned WMSplashHide = WM_USER + 0x4C;    // 0x44C
constexpr unsigned WMSplashCenter = WM_USER + 0x4D;  // 0x44D: wParam x, lParam y
