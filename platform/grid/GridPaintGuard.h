#pragma once
// Painting never raises. A hook that throws while its cell, group row or
// footer cell is painted would throw again at every repaint, and a box
// raised from a paint is closed only for the repaint to raise the next one:
// the part is drawn empty instead and the fault logged, once per view and
// text (category "tarnwick.grid").

#include <QSet>
#include <QString>

#include <exception>
#include <utility>

class QObject;

class GridPaintGuard {
public:
    // Runs paint; false when it threw (logged the first time the view met
    // that fault).
    template <class Paint>
    bool run(const QObject *view, const char *part, Paint &&paint) noexcept
    {
        try {
            std::forward<Paint>(paint)();
            return true;
        } catch (const std::exception &e) {
            note(view, part, QString::fromLocal8Bit(e.what()));
        } catch (...) {
            note(view, part, QStringLiteral("an unknown exception"));
        }
        return false;
    }

private:
    void note(const QObject *view, const char *part, const QString &what) noexcept;

    QSet<QString> m_logged;
};
