/*
 * Logs each paint fault once per guard and per pair of part and message text, keyed by the two
 * joined with a newline. Any exception raised while logging is swallowed, so note() keeps its
 * noexcept promise.
 */
#include "platform/grid/GridPaintGuard.h"

#include <QLoggingCategory>
#include <QObject>

Q_LOGGING_CATEGORY(lcGridPaint, "tarnwick.grid")

void GridPaintGuard::note(const QObject *view, const char *part, const QString &what) noexcept
{
    try {
        const QString key = QString::fromLatin1(part) + QLatin1Char('\n') + what;
        if (m_logged.contains(key))
            return;
        m_logged.insert(key);
        const QString name = view ? view->objectName() : QString();
        qCWarning(lcGridPaint).noquote() << "grid" << (name.isEmpty() ? QStringLiteral("(unnamed)") : name)
                                         << "drew a" << part << "empty:" << what;
    } catch (...) {
    }
}
