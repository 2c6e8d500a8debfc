#pragma once
// The program's own version, the computer, the user, the operating system,
// the default printer's page and GUID texts.

#include <QString>
#include <QUuid>
#include <stdexcept>

// Program-wide version values, set by ReadProgramVersion().
extern QString ProgramVersion;         // "3.1.14": the file version less a trailing ".0"
extern bool IsBetaVersion;             // the file version did not end in ".0"
extern QString ProgramProductName;     // "Tarnwick"
extern QString ProgramProductVersion;  // the build's version text
extern QString BetaSuffix;             // appended to the version in captions and mail subjects

// Splits a file version into the shown version and the beta flag. A version
// of fewer than four parts counts its missing parts as 0, so the release
// "3.1.14" (file version 3.1.14.0) shows "3.1.14" and is not a beta, while
// "3.1.14.2" stays whole and is one.
QString ShownVersionOf(const QString &fileVersion, bool &isBeta);
// Sets the values above from the build's version.
void ReadProgramVersion();

// The operating system's name as reports and mails show it
// (e.g. "Debian GNU/Linux 12 (bookworm)").
QString OperatingSystemName();

// The short host name, at most 15 characters.
QString ComputerNameText();
// The login name; "<Your User Name>" when it cannot be read.
QString UserNameText();

// GUIDs as the schedule stores them (JobID): 36 upper-case hexadecimal
// characters in groups 8-4-4-4-12, without braces.
class TGuidEx {
public:
    TGuidEx() = delete;
    static void NewGuid(QUuid &guid);
    static QString GuidText(const QUuid &guid);
};

// Raised by the page size functions when there is no default printer.
class NoPrinterError : public std::runtime_error {
public:
    NoPrinterError() : std::runtime_error("No default printer is available.") {}
};
// Physical page width and height of the default printer's page, in inches.
// Throw NoPrinterError when no printer is available.
double PageWidthInches();
double PageHeightInches();

// When "BrenVersionX.exe" waits in the program folder, copies it over
// "BrenVersion.exe" and deletes it after a successful copy. True when
// "BrenVersion.exe" exists afterwards.
bool InstallVersionChecker();
