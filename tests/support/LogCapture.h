#pragma once
// The lines the program logs while a LogCapture lives, each as
// "category: text"; the handler before it is put back afterwards.

#include <QLoggingCategory>
#include <QString>
#include <QStringList>

class LogCapture {
public:
    LogCapture()
    {
        Lines().clear();
        m_old = qInstallMessageHandler(&LogCapture::Handle);
    }
    ~LogCapture() { qInstallMessageHandler(m_old); }
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;

    static QStringList &Lines()
    {
        static QStringList lines;
        return lines;
    }
    static QString text() { return Lines().join('\n'); }

private:
    static void Handle(QtMsgType, const QMessageLogContext &context, const QString &message)
    {
        Lines() << QString::fromUtf8(context.category ? context.category : "default") + ": " + message;
    }
    QtMessageHandler m_old = nullptr;
};
