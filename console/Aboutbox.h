#pragma once
// TAboutBox: Help / "About...", shown modally. A picture, the program's version and the
// edition's copyright line. The version is the install's "Product Version" setting, or
// kDefaultVersion when that is empty or missing.

#include <QDialog>

class QFrame;
class QLabel;
class QPushButton;
class QWidget;

namespace veltrane::console {

class TAboutBox : public QDialog {
    Q_OBJECT

public:
    explicit TAboutBox(QWidget* owner);

    static constexpr const char* kDefaultVersion = "2.60";
    // What this edition shows: its copyright line, and no web or e-mail address (their
    // labels stay hidden).
    static constexpr const char* kCopyrightLine = "Copyright (C) Quintar. All rights reserved.";
    static constexpr const char* kWebsite = "";
    static constexpr const char* kEmail = "";

    // --- Components ---
    QWidget* MainPanel = nullptr;
    QWidget* AboutImage = nullptr; // the picture, painted as it is shown
    QLabel* CopyrightLabel = nullptr;
    QLabel* CopyrightLabel1 = nullptr;
    QLabel* AppVerLabelName = nullptr;
    QLabel* AppVerLabel = nullptr;
    QLabel* DriverVerLabelName = nullptr;
    QLabel* DriverVerLabel = nullptr;
    QLabel* WebsiteLabelName = nullptr;
    QLabel* WebsiteLabel = nullptr;
    QLabel* EmailLabelName = nullptr;
    QLabel* EmailLabel = nullptr;
    QFrame* Bevel = nullptr;
    QPushButton* OKBtn = nullptr;

    // --- Handlers ---
    void FormShow();
    void EmailLabelClick();
    void WebsiteLabelClick();

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
};

// The form, once made (Forms.h).
extern TAboutBox* AboutBox;

} // namespace veltrane::console
