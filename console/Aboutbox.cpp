#include "console/Aboutbox.h"

#include "console/Appglobals.h"
#include "console/Glyphs.h"
#include "console/Mainwindowlink.h"
#include "console/Statusform.h"
#include "console/Uitexts.h"
#include "platform/Shell.h"

#include <QEvent>
#include <QFrame>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QShowEvent>

namespace veltrane::console {

// Null until the form is made; nothing in this file sets it.
TAboutBox* AboutBox = nullptr;

namespace {

    class TAboutImage : public QWidget {
    public:
        using QWidget::QWidget;

    protected:
        // Paints the whole picture at the widget's current size on every repaint, so it follows
        // whatever geometry the constructor gives it.
        void paintEvent(QPaintEvent*) override
        {
            QPainter painter(this);
            PaintAboutPicture(painter, size());
        }
    };

    constexpr int kClientWidth = 330;
    constexpr int kClientHeight = 180;
    constexpr int kPanelHeight = 105;

    // Every label is 17 pixels high; only its left, top and width vary.
    QLabel* makeLabel(QWidget* parent, const char* name, const char* text, int left, int top, int width)
    {
        auto* label = new QLabel(text, parent);
        label->setObjectName(name);
        // Settings and addresses are shown as they stand, never as rich text.
        label->setTextFormat(Qt::PlainText);
        label->setGeometry(left, top, width, 17);
        return label;
    }

    // An address label: hand cursor, navy and underlined, clickable.
    void makeLink(QLabel* label, QObject* filter)
    {
        label->setCursor(Qt::PointingHandCursor);
        QFont font = label->font();
        font.setUnderline(true);
        label->setFont(font);
        label->setStyleSheet("color: navy");
        // The dialog is the filter, so a click on the label reaches TAboutBox::eventFilter.
        label->installEventFilter(filter);
    }

    // A label with no text is hidden together with its name label.
    void showWhenFilled(QLabel* label, QLabel* nameLabel, const char* text)
    {
        // Visibility follows the text as set, so an empty constant hides both labels on every
        // showing.
        label->setText(QString::fromUtf8(text));
        const bool filled = !label->text().isEmpty();
        label->setVisible(filled);
        nameLabel->setVisible(filled);
    }

} // namespace

TAboutBox::TAboutBox(QWidget* owner)
    : QDialog(owner, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint)
{
    setObjectName("AboutBox");
    setModal(true);

    MainPanel = new QWidget(this);
    MainPanel->setObjectName("MainPanel");
    MainPanel->setGeometry(0, 0, kClientWidth, kPanelHeight);
    AboutImage = new TAboutImage(MainPanel);
    AboutImage->setObjectName("AboutImage");
    AboutImage->setGeometry(0, 0, kClientWidth, kPanelHeight);
    CopyrightLabel = makeLabel(MainPanel, "CopyrightLabel", "", 20, 84, 300);
    CopyrightLabel1 = makeLabel(MainPanel, "CopyrightLabel1", "", 20, 66, 300);
    AppVerLabelName = makeLabel(MainPanel, "AppVerLabelName", "Version   ", 200, 56, 60);
    // Shrinks the caption to its text so that the value label can start right after it.
    AppVerLabelName->adjustSize();
    // The value runs to 10 pixels short of the right edge: with a 60-pixel caption it starts at
    // 260, is 60 wide and ends at 320.
    AppVerLabel = makeLabel(MainPanel, "AppVerLabel", "", 200 + AppVerLabelName->width(), 56,
        kClientWidth - 210 - AppVerLabelName->width());
    DriverVerLabelName = makeLabel(MainPanel, "DriverVerLabelName", "Driver Version", 20, 66, 90);
    DriverVerLabel = makeLabel(MainPanel, "DriverVerLabel", "", 110, 66, 100);
    WebsiteLabelName = makeLabel(MainPanel, "WebsiteLabelName", "Web site : ", 20, 66, 70);
    WebsiteLabel = makeLabel(MainPanel, "WebsiteLabel", "", 90, 66, 230);
    EmailLabelName = makeLabel(MainPanel, "EmailLabelName", "E-mail : ", 20, 84, 70);
    EmailLabel = makeLabel(MainPanel, "EmailLabel", "", 90, 84, 230);
    makeLink(WebsiteLabel, this);
    makeLink(EmailLabel, this);

    Bevel = new QFrame(this);
    Bevel->setObjectName("Bevel");
    Bevel->setFrameShape(QFrame::HLine);
    Bevel->setFrameShadow(QFrame::Sunken);
    Bevel->setGeometry(0, 108, kClientWidth, 2);

    // OK is the default and the cancel button: Enter and Esc both close the box.
    OKBtn = new QPushButton("OK", this);
    OKBtn->setObjectName("OKBtn");
    OKBtn->setGeometry(120, 120, 75, 25);
    OKBtn->setDefault(true);
    connect(OKBtn, &QPushButton::clicked, this, &QDialog::accept);

    DriverVerLabel->hide();
    DriverVerLabelName->hide();
    CopyrightLabel1->hide();
    WebsiteLabelName->hide();
    WebsiteLabel->hide();
    EmailLabelName->hide();
    EmailLabel->hide();
    setFixedSize(kClientWidth, kClientHeight);
}

void TAboutBox::showEvent(QShowEvent* event)
{
    // Only shows the program asks for refill the texts and recentre the box; a show from the
    // window system, such as a restore, leaves them as they are.
    if (!event->spontaneous()) {
        FormShow();
        CentreOnMainForm(this);
    }
    QDialog::showEvent(event);
}

void TAboutBox::FormShow()
{
    showWhenFilled(CopyrightLabel, CopyrightLabel1, kCopyrightLine);
    showWhenFilled(WebsiteLabel, WebsiteLabelName, kWebsite);
    showWhenFilled(EmailLabel, EmailLabelName, kEmail);
    const MainWindowLink* mainWindow = MainWindow();
    // With no main window, or an empty version setting, kDefaultVersion is shown instead.
    const std::string version = mainWindow != nullptr ? mainWindow->InstalledProductVersion() : std::string();
    AppVerLabel->setText(ToQString(version.empty() ? std::string(kDefaultVersion) : version));
    // Any other language leaves the title as it was.
    if (UiLanguage == "Japanese")
        setWindowTitle(ToQString(UiTexts[44]));
    else if (UiLanguage == "English")
        setWindowTitle(ToQString(UiTexts[331]));
}

void TAboutBox::EmailLabelClick()
{
    // The label holds the bare address, so the mailto scheme is added here.
    platform::OpenUrl("mailto:" + EmailLabel->text().toStdString());
}

void TAboutBox::WebsiteLabelClick()
{
    platform::OpenUrl(WebsiteLabel->text().toStdString());
}

bool TAboutBox::eventFilter(QObject* watched, QEvent* event)
{
    // A release of the left button counts as the click; presses and other buttons change nothing
    // here.
    if (event->type() == QEvent::MouseButtonRelease
        && static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
        if (watched == EmailLabel)
            EmailLabelClick();
        else if (watched == WebsiteLabel)
            WebsiteLabelClick();
    }
    // The event always goes on to the base handler, so the label still receives it after the link
    // is opened.
    return QDialog::eventFilter(watched, event);
}

} // namespace veltrane::console
