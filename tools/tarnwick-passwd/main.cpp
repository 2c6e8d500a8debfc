// tarnwick-passwd: sets one rights password in a site file.
//
//   tarnwick-passwd <Site.ini> <level>
//
// level: Editing, Associate, Admin, SysAdmin, PLCAdmin, DriverManager or
// SqlImport (the Options "SQL Import" password) (any letter case). The password is read from standard input (asked twice, without
// echo, at a terminal), never from the command line, so it shows in no
// process list or shell history. The program compares what the user types in
// lower case, so the lower-case password is hashed. Nothing secret is printed.

#include "common/PasswordHash.h"
#include "common/SiteSettings.h"
#include "platform/IniStore.h"

#include <QFileInfo>
#include <QString>
#include <QStringList>

#include <cstdio>
#include <iostream>
#include <string>
#include <termios.h>
#include <unistd.h>

namespace {

const QStringList &Levels()
{
    static const QStringList levels{SitePassword::Editing, SitePassword::Associate, SitePassword::Admin,
                                    SitePassword::SysAdmin, SitePassword::PlcAdmin, SitePassword::DriverManager,
                                    SitePassword::SqlImport};
    return levels;
}

int Usage()
{
    std::cerr << "usage: tarnwick-passwd <Site.ini> <level>\n"
                 "  level: " << Levels().join(QStringLiteral(", ")).toStdString() << "\n"
                 "  The password is read from standard input.\n";
    return 2;
}

// Turns terminal echo off for its lifetime.
class EchoOff {
public:
    EchoOff()
    {
        if (isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &m_saved) == 0) {
            termios quiet = m_saved;
            quiet.c_lflag &= ~tcflag_t(ECHO);
            m_active = tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) == 0;
        }
    }
    ~EchoOff()
    {
        if (m_active)
            tcsetattr(STDIN_FILENO, TCSAFLUSH, &m_saved);
    }

private:
    termios m_saved{};
    bool m_active = false;
};

bool ReadLine(const char *prompt, QString &line)
{
    const bool terminal = isatty(STDIN_FILENO);
    if (terminal)
        std::cerr << prompt << std::flush;
    std::string text;
    bool ok;
    {
        EchoOff quiet;
        ok = bool(std::getline(std::cin, text));
    }
    if (terminal)
        std::cerr << "\n";
    if (!ok)
        return false;
    if (!text.empty() && text.back() == '\r')
        text.pop_back();
    line = QString::fromStdString(text);
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 3)
        return Usage();
    const QString file = QString::fromLocal8Bit(argv[1]);
    const QString asked = QString::fromLocal8Bit(argv[2]);
    QString level;
    for (const QString &l : Levels())
        if (l.compare(asked, Qt::CaseInsensitive) == 0)
            level = l;
    if (level.isEmpty()) {
        std::cerr << "tarnwick-passwd: unknown level \"" << asked.toStdString() << "\"\n";
        return Usage();
    }
    if (QFileInfo(file).isDir()) {
        std::cerr << "tarnwick-passwd: " << file.toStdString() << " is a folder, not a site file\n";
        return 1;
    }

    QString password;
    if (!ReadLine("New password: ", password)) {
        std::cerr << "tarnwick-passwd: no password given\n";
        return 1;
    }
    if (isatty(STDIN_FILENO)) {
        QString again;
        if (!ReadLine("Again: ", again) || again != password) {
            std::cerr << "tarnwick-passwd: the two entries differ; nothing changed\n";
            return 1;
        }
    }
    if (password.isEmpty()) {
        std::cerr << "tarnwick-passwd: an empty password is not allowed; nothing changed\n";
        return 1;
    }

    IniStore ini(file);
    if (!ini.isReadable()) {
        std::cerr << "tarnwick-passwd: cannot read " << file.toStdString() << ": "
                  << ini.loadError().toStdString() << "\n";
        return 1;
    }
    // What the user types is compared in lower case.
    if (!ini.writeString(SiteSection::Passwords, level, HashPassword(password.toLower())) || !ini.save()) {
        std::cerr << "tarnwick-passwd: cannot write " << file.toStdString() << ": "
                  << ini.saveError().toStdString() << "\n";
        return 1;
    }
    std::cout << "Password for " << level.toStdString() << " set in " << file.toStdString() << "\n";
    return 0;
}
