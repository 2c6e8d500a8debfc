#pragma once
// What a shop user leaves at a marker's name (Force.Off and the like): a
// file, a folder empty or not, a FIFO, a link; handed to that user where
// root can hand it over (the entry's owner is never a reason to follow or
// keep it).
#include "tests/support/OtherAccounts.h"

#include <QByteArray>
#include <QFile>
#include <QString>

#include <gtest/gtest.h>

#include <optional>

#include <sys/stat.h>
#include <unistd.h>

// The file a planted folder holds, and its text.
inline const QString kPlantedInside = QStringLiteral("notes.txt");
inline const QByteArray kPlantedInsideText = "kept\n";

enum class Planted { File, EmptyFolder, FolderWithFile, Fifo, OthersLink, DanglingLink };

struct PlantedEntry {
    const char *what;
    Planted kind;
};

inline const PlantedEntry kPlanted[] = {
    {"a file", Planted::File},
    {"an empty folder", Planted::EmptyFolder},
    {"a folder holding a file", Planted::FolderWithFile},
    {"a FIFO", Planted::Fifo},
    {"another account's link to a file", Planted::OthersLink},
    {"a dangling link", Planted::DanglingLink},
};

// Plants the entry at path; target: the file a link leads to.
inline void Plant(Planted kind, const QString &path, const QString &target, const std::optional<OtherAccounts> &other)
{
    const QByteArray name = QFile::encodeName(path);
    switch (kind) {
    case Planted::File: {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("Computer: SHOP, User: kim\n");
        break;
    }
    case Planted::EmptyFolder:
        ASSERT_EQ(::mkdir(name.constData(), 0775), 0);
        break;
    case Planted::FolderWithFile: {
        ASSERT_EQ(::mkdir(name.constData(), 0775), 0);
        QFile f(path + "/" + kPlantedInside);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(kPlantedInsideText);
        f.close();
        if (other) {
            ASSERT_EQ(::lchown(QFile::encodeName(path + "/" + kPlantedInside).constData(), other->nobodyUid,
                               other->usersGid),
                      0);
        }
        break;
    }
    case Planted::Fifo:
        ASSERT_EQ(::mkfifo(name.constData(), 0666), 0);
        break;
    case Planted::OthersLink:
        ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), name.constData()), 0);
        break;
    case Planted::DanglingLink:
        ASSERT_EQ(::symlink(QFile::encodeName(target + ".missing").constData(), name.constData()), 0);
        break;
    }
    if (other) {
        ASSERT_EQ(::lchown(name.constData(), other->nobodyUid, other->usersGid), 0);
    }
}

