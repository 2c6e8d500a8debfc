/*
 * Checks password hashing end to end. A hash is stored as "pbkdf2-sha256$iterations$salt$key" with
 * a new salt each time. PasswordMatchesHash verifies clear text against that stored form, and
 * IsPasswordHash and PasswordMatchesHash both reject malformed entries. Hashes are read from the
 * [passwords] section of Site.ini through SiteSettings.
 */
#include "common/PasswordHash.h"

#include "common/ProgramGlobals.h"
#include "common/SiteSettings.h"
#include "tests/support/TestFolders.h"

#include <gtest/gtest.h>

TEST(PasswordHash, RoundTripWithFreshSalt)
{
    // The iteration count passed in, 1000, appears as the second field.
    const QString a = HashPassword("vemra", 1000);
    const QString b = HashPassword("vemra", 1000);
    EXPECT_TRUE(a.startsWith("pbkdf2-sha256$1000$"));
    EXPECT_NE(a, b);  // a new salt each time
    EXPECT_TRUE(IsPasswordHash(a));
    EXPECT_TRUE(PasswordMatchesHash(a, "vemra"));
    EXPECT_TRUE(PasswordMatchesHash(b, "vemra"));
    // The comparison is case-sensitive; per the comment, callers lower-case the password first.
    EXPECT_FALSE(PasswordMatchesHash(a, "Vemra"));   // callers lower-case first
    EXPECT_FALSE(PasswordMatchesHash(a, "vemr"));
    EXPECT_FALSE(PasswordMatchesHash(a, ""));
    // The clear text must not appear anywhere in the stored form.
    EXPECT_FALSE(a.contains("vemra"));
}

TEST(PasswordHash, DefaultIterations)
{
    // An iteration count of 0 selects PasswordHashIterations.
    const QString h = HashPassword("x", 0);
    EXPECT_TRUE(h.startsWith(QStringLiteral("pbkdf2-sha256$%1$").arg(PasswordHashIterations)));
    EXPECT_TRUE(PasswordMatchesHash(h, "x"));
}

TEST(PasswordHash, MalformedEntriesNeverMatch)
{
    const QString good = HashPassword("pulto", 10);
    // Splitting on '$' gives the scheme, count, salt and key in parts[0] to parts[3]. Each bad
    // entry below changes one of them.
    const QStringList parts = good.split('$');
    const QStringList bad{
        "",
        "pulto",                                                         // clear text is no hash
        "sha256$10$" + parts[2] + "$" + parts[3],                        // other scheme
        "pbkdf2-sha256$0$" + parts[2] + "$" + parts[3],                  // no iterations
        "pbkdf2-sha256$99999999$" + parts[2] + "$" + parts[3],           // absurd count
        "pbkdf2-sha256$ten$" + parts[2] + "$" + parts[3],
        "pbkdf2-sha256$10$$" + parts[3],                                 // no salt
        "pbkdf2-sha256$10$" + parts[2] + "$" + parts[3].left(20),        // short key
        "pbkdf2-sha256$10$" + parts[2] + "$!!notbase64!!",
        "pbkdf2-sha256$10$" + parts[2],
        good + "$extra",
    };
    for (const QString &s : bad) {
        EXPECT_FALSE(IsPasswordHash(s)) << s.toStdString();
        EXPECT_FALSE(PasswordMatchesHash(s, "pulto")) << s.toStdString();
    }
    // Blanks around a stored value are the file's, not the hash's.
    EXPECT_TRUE(PasswordMatchesHash(" " + good + " ", "pulto"));
}

TEST(PasswordHash, SiteFileEntries)
{
    TestFolders tf;
    // ProgramFolder points at the temporary program folder so SiteSettings reads the Site.ini
    // written here; the old value is restored at the end.
    const QString old = ProgramFolder;
    ProgramFolder = tf.programFolder();
    const QString hash = HashPassword("8341", 10);
    tf.writeFile(tf.programFolder() + "Site.ini", ("[passwords]\nassociate = " + hash + "\n").toUtf8());
    SiteSettings site;
    EXPECT_EQ(site.passwordHash(SitePassword::Associate), hash);
    EXPECT_TRUE(PasswordMatchesHash(site.passwordHash(SitePassword::Associate), "8341"));
    // A password with no entry in the file gives an empty hash.
    EXPECT_EQ(site.passwordHash(SitePassword::Admin), "");
    ProgramFolder = old;
}
