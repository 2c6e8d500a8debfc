/*
 * Builds the "Error Test" button, which raises a fixed exception through the top-level handler
 * when clicked. The last button made is remembered in a guarded pointer, and the exception filter
 * asks through ErrorTestButtonVisible whether it is showing.
 */
#include "app/ErrorTestButton.h"

#include "app/TopLevelErrorHandler.h"
#include "common/FoundFiles.h"
#include "common/ProgramGlobals.h"

#include <QPointer>
#include <QPushButton>

namespace {
// A QPointer empties itself when the button is destroyed, so ErrorTestButtonVisible then answers
// false.
QPointer<QPushButton> g_button;
}

bool MakerTestMode()
{
    return MarkerFilePresent(ProgramFolder, QStringLiteral("Dunel.xxx"));
}

void RunErrorTest()
{
    try {
        throw ETarnwickError("Exception", QStringLiteral("EOleException"));
    } catch (...) {
        HandleTopLevelException(QStringLiteral("Error Test"), std::current_exception());
    }
}

QPushButton *CreateErrorTestButton(QWidget *parent)
{
    auto *button = new QPushButton(QStringLiteral("Error Test"), parent);
    button->setObjectName(QStringLiteral("btnError"));
    // Shown with its parent in the maker's test mode, hidden otherwise.
    if (!MakerTestMode())
        button->hide();
    QObject::connect(button, &QPushButton::clicked, button, [] { RunErrorTest(); });
    g_button = button;
    return button;
}

bool ErrorTestButtonVisible()
{
    return g_button && !g_button->isHidden();
}
