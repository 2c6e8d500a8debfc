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
constexpr unsigned WM_REQUERYSCHEDULE = 0x4CB;
constexpr unsigned WM_ASKBRANCHLOCATION = 0x4D2;
constexpr unsigned WM_BUNDLINGDONE = 0x720;
constexpr unsigned WM_BUNDLINGCLOSED = 0x721;
constexpr unsigned WM_BUNDLINGWINDOW = 0x722;

// Splash window.
constexpr unsigned WMSplashHide = WM_USER + 0x4C;    // 0x44C
constexpr unsigned WMSplashCenter = WM_USER + 0x4D;  // 0x44D: wParam x, lParam y
