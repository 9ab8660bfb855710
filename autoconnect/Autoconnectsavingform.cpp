/*
 * Builds the fixed-size wait notice: two centred labels, a title bar with no close button, and a
 * wait cursor. SavingNotice is a scope guard over the program's one shared notice. It shows and
 * paints the notice when constructed and closes it when destroyed, so an early return from the
 * caller still takes the notice down.
 */
#include "autoconnect/Autoconnectsavingform.h"

#include "console/Appglobals.h"
#include "console/Formparts.h"
#include "console/Forms.h"
#include "console/Uitexts.h"

#include <QLabel>

namespace veltrane::autoconnect {

TAutoConnectSavingFm::TAutoConnectSavingFm(QWidget* owner)
    : QDialog(owner)
{
    setObjectName("AutoConnectSavingFm");
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    setFixedSize(286, 50);
    // The notice has no buttons. The wait cursor is all it offers while it is up.
    setCursor(Qt::WaitCursor);
    setWindowTitle(console::ToQString(console::ProgramName + " - Saving"));
    for (const auto& [name, text, top] : { std::tuple { "Label1", "Please wait a moment !", 8 },
             std::tuple { "Label2", "Saving auto connect configuration.", 28 } }) {
        QLabel* label = console::MakeLabel(this, name, text, 0, top, 286);
        label->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    }
}

SavingNotice::SavingNotice()
{
    if (QWidget* notice = console::AutoConnectSavingFm) {
        notice->show();
        // repaint paints at once rather than queueing an update, so the text appears even while
        // the caller keeps the GUI thread busy.
        notice->repaint();
    }
}

SavingNotice::~SavingNotice()
{
    if (QWidget* notice = console::AutoConnectSavingFm)
        notice->close();
}

void SavingNotice::Repaint()
{
    if (QWidget* notice = console::AutoConnectSavingFm)
        notice->repaint();
}

} // namespace veltrane::autoconnect
