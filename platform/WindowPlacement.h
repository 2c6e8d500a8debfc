#pragma once
// Placement helpers: keep windows centred over their caller and on the
// visible part of their monitor.

#include <QRect>

class QWidget;
class QScreen;

// Centres the form over the other form (centre points equal, halves rounded
// toward zero), then KeepFormOnMonitor. Without the other form it centres the
// form on its monitor.
void CenterFormOver(QWidget *form, QWidget *other);
// Centres the form on the monitor that holds it, then KeepFormOnMonitor.
void CenterFormOnMonitor(QWidget *form);
// For a form in the normal state (not minimised, maximised or full screen):
// moves it back inside the available area of its monitor (the part no panel
// reserves): right edge, then bottom edge, then left edge, then top edge, so
// a form larger than that area ends with its top-left corner on the area's.
void KeepFormOnMonitor(QWidget *form);
// The rectangle moved inside the area in the order KeepFormOnMonitor uses.
QRect KeepRectInArea(const QRect &rect, const QRect &area);
// The part of the form's monitor that no panel reserves.
QRect MonitorWorkArea(QWidget *form);
// For a form in the normal state: a form wider or taller than the available
// area of its monitor shrinks to it (its minimum size with it, so the whole
// window fits a screen smaller than its design), then KeepFormOnMonitor.
void FitFormOnMonitor(QWidget *form);
// Centres the form on a point, then KeepFormOnMonitor.
void CenterFormOnPoint(QWidget *form, int x, int y);

// The monitor holding the form's centre (the primary one when none does).
QScreen *FormMonitor(QWidget *form);
// Height of the panels reserved at the edges of the primary monitor; 0 when
// none is reserved (a panel that hides itself reserves nothing).
int TaskbarHeight();
// True when the primary monitor has no reserved panel space.
bool TaskbarAutoHides();
// Horizontal logical pixels per inch of the primary screen (96 when none).
int ScreenDpi();
// The font size of each direct child widget becomes
// size * numerator / denominator (integer division).
void ScaleControlFonts(QWidget *container, int numerator, int denominator);
// Called by windows at creation; the form keeps its designed logical size
// (the toolkit already draws it at the screen's scale), so nothing changes.
void ApplyFormScale(QWidget *form);
// A maximised form becomes normal and the caption image shows "Maximize";
// any other form is maximised and the image shows "Normal". The image's hint
// follows its picture.
void ToggleMaximize(QWidget *captionImage, QWidget *form);
