#pragma once
// TSaveFileFm: the small wait window "Save to File..." shown while scanned pages are
// saved. Its timer, which would move the bar, is never enabled by the program.

#include <QDialog>

class QLabel;
class QProgressBar;
class QTimer;

namespace veltrane::scanner {

class TSaveFileFm : public QDialog {
    Q_OBJECT

public:
    explicit TSaveFileFm(QWidget* owner = nullptr);

    QProgressBar* ProgressBar1 = nullptr;
    QLabel* Label1 = nullptr;
    QTimer* Timer1 = nullptr;

    void FormShow();
    void Timer1Timer();

protected:
    void showEvent(QShowEvent* event) override;
};

} // namespace veltrane::scanner
