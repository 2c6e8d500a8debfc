#pragma once
// The "Error Test" button of the maker's test mode (Dunel.xxx in the program
// folder): it raises a plain exception with the message "EOleException"
// through the top-level handler, which the filter does not recognise.

class QPushButton;
class QWidget;

// True when Dunel.xxx lies in the program folder (found ignoring case).
bool MakerTestMode();

// Raises the test exception and hands it to the top-level handler.
void RunErrorTest();

// The button "btnError" (caption "Error Test"), hidden unless in the maker's
// test mode; clicking it runs RunErrorTest. The main window places it.
QPushButton *CreateErrorTestButton(QWidget *parent);

// True while a button made by CreateErrorTestButton exists and is not hidden.
bool ErrorTestButtonVisible();
