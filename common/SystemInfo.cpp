/*
 * Sets the program-wide version values from the build's version text and reports the operating
 * system's name, the short host name and the login name. It measures the default printer's paper,
 * throwing NoPrinterError when no usable printer is set. It also moves a waiting copy of the
 * version checker into place.
 */
#include "common/SystemInfo.h"

#include "common/CopyFileChecked.h"
#include "common/FileHelpers.h"
#include "common/ProgramGlobals.h"
#include "platform/OwnedTemporaries.h"

#include <QFile>
#include <QPrinter>
#include <QPrinterInfo>
#include <QStringList>
#include <QSysInfo>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#ifndef TARNWICK_VERSION
#define TARNWICK_VERSION "0.0.0"
#endif

QString ProgramVersion;
bool IsBetaVersion = false;
QString ProgramProductName;
QString ProgramProductVersion;
QString BetaSuffix;

QString ShownVersionOf(const QString &fileVersion, bool &isBeta)
{
    QStringList parts = fileVersion.trimmed().split('.');
    while (parts.size() < 4)
        parts.append(QStringLiteral("0"));
    const QString full = parts.join('.');
    if (full.endsWith(QLatin1String(".0"))) {
        isBeta = false;
        return full.left(full.size() - 2);
    }
    isBeta = true;
    return full;
}

void ReadProgramVersion()
{
    // Without a TARNWICK_VERSION definition the build reads "0.0.0", which shows "0.0.0" and is
    // not a beta.
    const QString fileVersion = QStringLiteral(TARNWICK_VERSION);
    ProgramVersion = ShownVersionOf(fileVersion, IsBetaVersion);
    ProgramProductName = QStringLiteral("Tarnwick");
    ProgramProductVersion = fileVersion;
}

QString OperatingSystemName()
{
    QString name = QSysInfo::prettyProductName();
    if (name.isEmpty())
        name = QSysInfo::kernelType() + ' ' + QSysInfo::kernelVersion();
    return name;
}

QString ComputerNameText()
{
    const QString host = QSysInfo::machineHostName();
    // Only the part before the first dot, cut to 15 characters: "ws12.office" gives "ws12".
    return host.section('.', 0, 0).left(15);
}

QString UserNameText()
{
    // The effective user's account entry comes first; USER and then LOGNAME are tried only when it
    // gives no name.
    if (const passwd *pw = ::getpwuid(::geteuid()); pw && pw->pw_name && *pw->pw_name)
        return QString::fromLocal8Bit(pw->pw_name);
    for (const char *var : {"USER", "LOGNAME"}) {
        const QString v = qEnvironmentVariable(var);
        if (!v.isEmpty())
            return v;
    }
    return QStringLiteral("<Your User Name>");
}

void TGuidEx::NewGuid(QUuid &guid)
{
    guid = QUuid::createUuid();
}

QString TGuidEx::GuidText(const QUuid &guid)
{
    return guid.toString(QUuid::WithoutBraces).toUpper();
}

namespace {
QRectF DefaultPaperInches()
{
    const QPrinterInfo info = QPrinterInfo::defaultPrinter();
    if (info.isNull())
        throw NoPrinterError();
    // Each page size call opens the default printer again; an invalid printer, or paper without
    // positive width and height, raises the same error as no printer.
    QPrinter printer(info, QPrinter::HighResolution);
    const QRectF paper = printer.paperRect(QPrinter::Inch);
    if (!printer.isValid() || paper.width() <= 0 || paper.height() <= 0)
        throw NoPrinterError();
    return paper;
}
} // namespace

double PageWidthInches()
{
    return DefaultPaperInches().width();
}

double PageHeightInches()
{
    return DefaultPaperInches().height();
}

bool InstallVersionChecker()
{
    const QString waiting = ProgramFolder + QStringLiteral("BrenVersionX.exe");
    const QString checker = ProgramFolder + QStringLiteral("BrenVersion.exe");
    if (PathExists(waiting) && CopyFileChecked(waiting, checker)) {
        // The copy drops the execute bit; the checker keeps the one it came
        // with. Both names are reached through the program folder as the
        // walk holds it: a link at either is never followed.
        struct stat source {};
        if (::stat(QFile::encodeName(waiting).constData(), &source) == 0)
            ChangeFileModeAtName(checker, [&source](mode_t) { return mode_t(source.st_mode & 0777); });
        RemoveFileAtName(waiting);
    }
    return PathExists(checker);
}
