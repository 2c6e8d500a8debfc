#pragma once
// Help topics are HTML pages opened in the user's browser. The help location
// is either the folder of the pages or the name of the help file, whose pages
// then lie in the folder of the same name without the extension beside it
// ("<program folder>Tarnwick.chm" -> "<program folder>Tarnwick/").

#include <QString>
#include <QUrl>

class QWidget;

// The address of a topic page ("Welcome.htm", optionally with "#anchor");
// an empty address for an empty topic or one that leads out of the help folder.
QUrl HelpTopicUrl(const QString &helpLocation, const QString &topicPage);

inline const QString HelpMissingCaption = QStringLiteral("Help not available");

// Opens the topic page. False, after a box naming the page, when the page
// does not exist or no browser could open it.
bool ShowHelpTopic(QWidget *owner, const QString &helpLocation, const QString &topicPage);
