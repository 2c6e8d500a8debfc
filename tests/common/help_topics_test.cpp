/*
 * Checks how a help topic becomes a local file address under the help pages folder, and what
 * ShowHelpTopic does when that page is absent. Each table row gives a location, which may be a
 * .chm path, the pages folder, or the folder without its slash, and expects the address's file
 * path and fragment. An empty expected file means no address.
 */
#include "common/HelpTopics.h"
#include "tests/support/RecordingPrompter.h"
#include "tests/support/TestFolders.h"

#include <gtest/gtest.h>

namespace {

TEST(HelpTopics, TopicAddresses)
{
    TestFolders tf;
    const QString pages = tf.programFolder() + "Tarnwick/";
    // Only Welcome.htm exists on disk, yet other topics still get addresses, so building the
    // address does not depend on the file being there.
    tf.writeFile("program/Tarnwick/Welcome.htm", "<html></html>");
    struct Case {
        QString location;
        QString topic;
        QString file;  // empty: no address
        QString fragment;
    };
    const Case cases[] = {
        {tf.programFolder() + "Tarnwick.chm", "Welcome.htm", pages + "Welcome.htm", {}},
        {pages, "Technical_Support.htm", pages + "Technical_Support.htm", {}},
        {tf.programFolder() + "Tarnwick", "SMTP_settings.htm#port", pages + "SMTP_settings.htm", "port"},
        {pages, "../Error.Log", {}, {}},
        {pages, "/etc/passwd", pages + "etc/passwd", {}},
        {pages, "", {}, {}},
        {"", "Welcome.htm", {}, {}},
    };
    for (const auto &c : cases) {
        const QUrl url = HelpTopicUrl(c.location, c.topic);
        EXPECT_EQ(url.toLocalFile(), c.file) << c.topic.toStdString();
        EXPECT_EQ(url.fragment(), c.fragment) << c.topic.toStdString();
    }
    // A page that is not there is not opened, and the box names it.
    RecordingPrompter prompter;
    EXPECT_FALSE(ShowHelpTopic(nullptr, pages, "Missing.htm"));
    ASSERT_EQ(prompter.boxes.size(), 1);
    EXPECT_EQ(prompter.lastCaption(), "Help not available");
    EXPECT_EQ(prompter.lastText(), "The help page " + pages + "Missing.htm could not be found.");
    // Without the help folder at all (the program's Help items).
    prompter.boxes.clear();
    // A .chm location is expected to map to a folder of the same base name beside it, here under
    // nohelp/, which is never created.
    EXPECT_FALSE(ShowHelpTopic(nullptr, tf.root() + "nohelp/Tarnwick.chm", "Technical_Support.htm"));
    ASSERT_EQ(prompter.boxes.size(), 1);
    EXPECT_EQ(prompter.lastText(),
              "The help page " + tf.root() + "nohelp/Tarnwick/Technical_Support.htm could not be found.");
}

} // namespace
