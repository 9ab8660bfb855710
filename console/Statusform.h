#pragma once
// TStatusForm: a small progress window (client area 296 x 26) with one smooth progress
// bar from 0 to 100. Its users set the caption and the position, then show and close it.
// It opens centred on the main window, with the busy cursor.

#include <QDialog>

class QProgressBar;

namespace veltrane::console {

class TStatusForm : public QDialog {
    Q_OBJECT

public:
    explicit TStatusForm(QWidget* owner);

    QProgressBar* ProgressBar = nullptr;

protected:
    void showEvent(QShowEvent* event) override;
};

// Moves a small window so that it is centred on the main window (or, without one, on
// the primary screen's work area).
void CentreOnMainForm(QWidget* window);

// The form, once made (Forms.h).
extern TStatusForm* StatusForm;

} // namespace veltrane::console
