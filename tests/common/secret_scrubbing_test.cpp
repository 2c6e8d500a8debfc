// The scrubber of error texts: every spelling of a password key, with and
// without a broken UTF-16 text around it.
#include "common/SecretScrubbing.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

const QChar kLoneHigh(0xD800);
const QChar kLoneLow(0xDC00);

// A text that must not come out: each word of the password separately, so a
// value cut at its first blank is caught too.
void ExpectNoneOf(const QString &out, const QStringList &words)
{
    for (const QString &w : words)
        EXPECT_FALSE(out.contains(w)) << "left in: " << out.toStdString();
}

} // namespace

TEST(SecretScrubbing, EverySpellingOfAPasswordKeyGoesWithOrWithoutBrokenText)
{
    struct Case {
        QString in;
        QString kept;  // what stays readable around the secret
    };
    const Case cases[] = {
        {"[Database]\nDefaultServerPassword=Hunter 2xq\n[Support]", "DefaultServerPassword=***"},
        {"PGPASSWORD=Hunter2xq psql -h db1", "PGPASSWORD=***"},
        {R"({"user": "bob", "password": "Hunter 2xq"})", R"("password": ***)"},
        {R"({"password":"Hunter\"2xq"})", R"("password":***)"},
        {"login failed: password = 'Hunter 2xq'", "password = ***"},
        {"login failed: password=Hunter 2xq", "password=***"},
        {"open: Password=\"Hunter 2xq\";Server=db1", "open: <connection settings>"},
        {"db_pwd: Hunter 2xq", "db_pwd: ***"},
        {"Driver={PostgreSQL};PWD={Hunter;2xq}", "PWD=***"},
        {"sslpassword=Hunter2xq", "sslpassword=***"},
        {"Jet OLEDB:Database Password=Hunter2xq", "Database Password=***"},
        {"cannot open host=db1 user=bob password=Hunter 2xq sslmode=require", "cannot open <connection settings>"},
        {"postgresql://bob:Hunter2xq@db1:5432/sched", "postgresql://bob:***@db1"},
    };
    const std::function<QString(const QString &)> breakers[] = {
        [](const QString &s) { return s; },
        [](const QString &s) { return QStringLiteral("error ") + kLoneHigh + QStringLiteral(": ") + s; },
        [](const QString &s) { return s + QStringLiteral(" ") + kLoneLow; },
    };
    for (const Case &c : cases) {
        for (int b = 0; b < 3; ++b) {
            SCOPED_TRACE(c.in.toStdString() + " / form " + std::to_string(b));
            const QString out = ScrubSecrets(breakers[b](c.in));
            ExpectNoneOf(out, {"Hunter", "2xq"});
            EXPECT_TRUE(out.contains(c.kept)) << out.toStdString();
            EXPECT_FALSE(out.contains(kLoneHigh) || out.contains(kLoneLow)) << "made valid";
        }
    }

    // Ordinary texts stay as they are, a valid surrogate pair too.
    const QString plain = QStringLiteral(
        "FATAL:  password authentication failed for user \"bob\"; Field 'X' not found; a=b; job \U0001F600 done");
    EXPECT_EQ(ScrubSecrets(plain), plain);
    EXPECT_EQ(ScrubSecrets(QStringLiteral("bad ") + kLoneHigh), QStringLiteral("bad ") + QChar(QChar::ReplacementCharacter));
}
