/*
 * Builds a modal picker that lists the acquisition sources the scan window's component enumerates,
 * and hands back the chosen one. FillSourceList stores each enumerated identity in SourceTable and
 * adds a row for each listable caption; every row remembers its table index.
 * SelectRecommendedSource then uses RecommendSource to badge one caption and preselect a row. The
 * list's delegate and mouse overrides call back into the dialog to paint rows and to enable OK.
 * BtnOKClick maps the selected row back through its index to set the scan window's data source. OK
 * closes with 1 and Cancel with 2.
 */
#include "scanner/Datasourcedialog.h"

#include "autoconnect/Vendordriverlists.h"
#include "console/Appglobals.h"
#include "platform/MessageBox.h"
#include "scanner/Netscanfm.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QShowEvent>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <cctype>

namespace veltrane::scanner {

namespace {

    // Each row keeps the index of its source in SourceTable under this role, so rows can be
    // dropped or moved without losing their entry.
    constexpr int kRowIndexRole = Qt::UserRole;
    const QColor kSelectedRow(150, 250, 180);
    const QColor kBadgeBackground(255, 51, 51);
    const char* const kBadge = " recommended  ";

    bool Contains(const std::string& text, const std::string& part)
    {
        return text.find(part) != std::string::npos;
    }

    // The cast to unsigned char keeps std::toupper defined for bytes above 127.
    std::string Upper(std::string text)
    {
        for (char& c : text)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return text;
    }

    // The list draws its rows through the picker's own drawing.
    class SourceRowDelegate : public QStyledItemDelegate {
    public:
        explicit SourceRowDelegate(TDataSrcDlg& dialog)
            : QStyledItemDelegate(&dialog)
            , dialog_(dialog)
        {
        }
        // Every row is drawn wholly by SrcListViewCustomDrawItem, whether selected or not; the
        // base class's painting never runs.
        void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
        {
            dialog_.SrcListViewCustomDrawItem(painter, option, index);
        }

    private:
        TDataSrcDlg& dialog_;
    };

    // The list tells the picker of each click once it has taken it; Qt takes a
    // Ctrl-click's deselection at the release, so both ends of a click decide.
    class SourceListView : public QTreeWidget {
    public:
        explicit SourceListView(TDataSrcDlg& dialog)
            : QTreeWidget(&dialog)
            , dialog_(dialog)
        {
        }

    protected:
        // The base handler runs first, so the item's selection already reflects this press when
        // the dialog reads it.
        void mousePressEvent(QMouseEvent* event) override
        {
            QTreeWidget::mousePressEvent(event);
            dialog_.SrcListViewMouseDown(itemAt(event->position().toPoint()));
        }
        void mouseReleaseEvent(QMouseEvent* event) override
        {
            QTreeWidget::mouseReleaseEvent(event);
            dialog_.SrcListViewMouseDown(itemAt(event->position().toPoint()));
        }

    private:
        TDataSrcDlg& dialog_;
    };

} // namespace

// Scans every caption once and keeps the last match in each of four tiers: exact TWAIN name (the
// name, or the name plus " TWAIN"), a caption containing the TWAIN name, a non-WIA caption
// containing the WIA name, and a WIA caption containing the WIA name. The first non-empty tier
// wins. With both names "X1" and captions {"WIA-X1", "X1 Pro"}, exact stays empty and twainPart is
// "X1 Pro", so "X1 Pro" is recommended over the bridge.
SourceRecommendation RecommendSource(const std::vector<std::string>& captions, const std::string& last,
    const std::string& twainName, const std::string& wiaName)
{
    SourceRecommendation result;
    if (!twainName.empty() || !wiaName.empty()) {
        std::string exact;
        std::string twainPart;
        std::string wiaPart;
        std::string wiaBridge;
        for (const std::string& caption : captions) {
            if (!Contains(caption, "WIA")) {
                if (!twainName.empty() && (caption == twainName || caption == twainName + " TWAIN"))
                    exact = caption;
                if (!twainName.empty() && Contains(caption, twainName))
                    twainPart = caption;
                if (!wiaName.empty() && Contains(caption, wiaName))
                    wiaPart = caption;
            } else if (!wiaName.empty() && Contains(caption, wiaName)) {
                wiaBridge = caption;
            }
        }
        for (const std::string* candidate : { &exact, &twainPart, &wiaPart, &wiaBridge })
            if (!candidate->empty()) {
                result.Recommended = *candidate;
                break;
            }
    }
    // The last choice replaces the recommendation only when some caption equals it exactly;
    // otherwise Choice is the recommendation, which may be empty.
    result.Choice = result.Recommended;
    if (!last.empty())
        for (const std::string& caption : captions)
            if (caption == last) {
                result.Choice = last;
                break;
            }
    return result;
}

// Only builds the widgets; the list stays empty until FillSourceList runs. OK starts disabled, and
// only a selection enables it.
TDataSrcDlg::TDataSrcDlg(QWidget* owner, TNetScanFm* scanWindow)
    : QDialog(owner)
    , scanWindow_(scanWindow)
{
    setObjectName("DataSrcDlg");
    setWindowTitle("Welcome to the Auto-Connect Scanner");
    setModal(true);
    auto* root = new QVBoxLayout(this);
    auto* heading = new QHBoxLayout;
    auto* icon = new QLabel(this);
    icon->setObjectName("DataSrcIcon");
    icon->setPixmap(style()->standardIcon(QStyle::SP_DriveHDIcon).pixmap(32, 32));
    heading->addWidget(icon);
    DataSrcLabel = new QLabel("Select a device :", this);
    DataSrcLabel->setObjectName("DataSrcLabel");
    DataSrcLabel->setTextFormat(Qt::PlainText);
    heading->addWidget(DataSrcLabel, 1);
    root->addLayout(heading);

    SrcListView = new SourceListView(*this);
    SrcListView->setObjectName("SrcListView");
    SrcListView->setColumnCount(1);
    SrcListView->setHeaderLabels({ "ProductName" });
    SrcListView->setHeaderHidden(true);
    SrcListView->header()->setSectionResizeMode(QHeaderView::Stretch);
    SrcListView->setRootIsDecorated(false);
    SrcListView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    SrcListView->setSelectionBehavior(QAbstractItemView::SelectRows);
    SrcListView->setSelectionMode(QAbstractItemView::SingleSelection);
    SrcListView->setItemDelegate(new SourceRowDelegate(*this));
    SrcListView->setMinimumSize(360, 180);
    root->addWidget(SrcListView, 1);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    BtnOK = new QPushButton("OK", this);
    BtnOK->setObjectName("BtnOK");
    BtnOK->setEnabled(false);
    BtnOK->setDefault(true);
    BtnCancel = new QPushButton("Cancel", this);
    BtnCancel->setObjectName("BtnCancel");
    buttons->addWidget(BtnOK);
    buttons->addWidget(BtnCancel);
    root->addLayout(buttons);

    connect(BtnOK, &QPushButton::clicked, this, &TDataSrcDlg::BtnOKClick);
    connect(BtnCancel, &QPushButton::clicked, this, [this] {
        BtnCancelClick();
        done(2);
    });
    connect(SrcListView, &QTreeWidget::itemDoubleClicked, this, [this] { SrcListViewDblClick(); });
    connect(SrcListView, &QTreeWidget::itemSelectionChanged, this, [this] { SrcListViewSelectItem(); });
}

int TDataSrcDlg::FillSourceList()
{
    // Everything from a previous fill is reset first, so the dialog can be refilled for another
    // device; table entries past the enumerated ones stay default-constructed.
    BtnOK->setEnabled(false);
    Result.clear();
    Recommended.clear();
    SrcListView->clear();
    SrcListViewDeletion();
    SourceTable.fill(platform::TW_IDENTITY {});
    if (!scanWindow_)
        return 0;
    platform::TwainComponent& component = scanWindow_->Ombrel;
    std::size_t count = 0;
    // The first query uses MSG_GETFIRST and each later one MSG_GETNEXT. The loop ends at the first
    // non-success return or when the table is full.
    uint16_t message = platform::MSG_GETFIRST;
    while (count < SourceTable.size()) {
        platform::TW_IDENTITY identity;
        if (component.DsmIdentity(message, identity) != platform::TWRC_SUCCESS)
            break;
        message = platform::MSG_GETNEXT;
        // The identity is stored even when its caption is not listed, so count and table indexes
        // follow the enumeration order.
        SourceTable[count] = identity;
        // A caption that fills the whole field has no room for its end: it is not listed.
        const std::string& caption = identity.ProductName;
        if (caption.size() <= kSourceCaptionBytes && caption.find('\0') == std::string::npos) {
            auto* row = new QTreeWidgetItem(SrcListView, { QString::fromStdString(caption) });
            row->setData(0, kRowIndexRole, static_cast<int>(count));
        }
        ++count;
    }
    // A negative vendor index turns off the other-vendor filter. Network scanners are dropped
    // either way, matched regardless of case.
    const int ownVendor = autoconnect::VendorIndexOf(Vid);
    // Walking from the last row down keeps the indexes of rows not yet visited valid while rows
    // are removed.
    for (int i = SrcListView->topLevelItemCount() - 1; i >= 0; --i) {
        const std::string caption = SrcListView->topLevelItem(i)->text(0).toStdString();
        const bool network = Contains(Upper(caption), "NETWORK SCANNER");
        const bool otherVendor = ownVendor >= 0 && autoconnect::IsOtherVendorsDriver(caption, ownVendor);
        if (network || otherVendor)
            delete SrcListView->takeTopLevelItem(i);
    }
    // The count includes sources skipped or removed above, so it can exceed the number of rows
    // shown.
    return static_cast<int>(count);
}

void TDataSrcDlg::SelectRecommendedSource(
    const std::string& last, const std::string& twainName, const std::string& wiaName)
{
    const SourceRecommendation recommendation = RecommendSource(Captions(), last, twainName, wiaName);
    // An empty recommendation leaves any earlier badge in place; only FillSourceList clears it.
    if (!recommendation.Recommended.empty())
        Recommended = recommendation.Recommended;
    if (recommendation.Choice.empty())
        return;
    for (int i = 0; i < SrcListView->topLevelItemCount(); ++i) {
        if (SrcListView->topLevelItem(i)->text(0).toStdString() != recommendation.Choice)
            continue;
        // The chosen row moves to the top, and its stored table index moves with it, so OK still
        // finds its identity. OK is enabled here directly because no mouse event takes part.
        QTreeWidgetItem* row = SrcListView->takeTopLevelItem(i);
        SrcListView->insertTopLevelItem(0, row);
        SrcListView->clearSelection();
        SrcListView->setCurrentItem(row);
        row->setSelected(true);
        SrcListView->setFocus();
        BtnOK->setEnabled(true);
        return;
    }
}

std::vector<std::string> TDataSrcDlg::Captions() const
{
    std::vector<std::string> captions;
    for (int i = 0; i < SrcListView->topLevelItemCount(); ++i)
        captions.push_back(SrcListView->topLevelItem(i)->text(0).toStdString());
    return captions;
}

void TDataSrcDlg::BtnOKClick()
{
    // Single selection means at most one row is selected. With none, OK does nothing and the
    // dialog stays open.
    const QList<QTreeWidgetItem*> selected = SrcListView->selectedItems();
    if (selected.isEmpty())
        return;
    QTreeWidgetItem* row = selected.front();
    // Result is set in every mode, so a PickOnly caller still gets the caption. The source and
    // label change only when PickOnly is not 1 and the index lies inside the table.
    Result = row->text(0).toStdString();
    const int index = row->data(0, kRowIndexRole).toInt();
    if (PickOnly != 1 && scanWindow_ && index >= 0 && static_cast<std::size_t>(index) < SourceTable.size()) {
        const platform::TW_IDENTITY chosen = SourceTable[static_cast<std::size_t>(index)];
        scanWindow_->Ombrel.SetDataSource(chosen);
        scanWindow_->SrcLabel->setText(QString::fromStdString(Result));
    }
    done(1);
}

void TDataSrcDlg::SrcListViewDblClick()
{
    if (!SrcListView->selectedItems().isEmpty())
        BtnOKClick();
}

// A press or release on blank space, where item is null, leaves OK as it was.
void TDataSrcDlg::SrcListViewMouseDown(QTreeWidgetItem* item)
{
    if (item)
        BtnOK->setEnabled(item->isSelected());
}

void TDataSrcDlg::SrcListViewCustomDrawItem(
    QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index)
{
    // The fill stops 10 pixels short of the viewport's right edge, whatever the column width; the
    // text starts 4 pixels in.
    const QRect row = option.rect;
    const int right = SrcListView->viewport()->width() - 10;
    const bool selected = option.state & QStyle::State_Selected;
    painter->save();
    painter->fillRect(QRect(row.left(), row.top(), std::max(0, right - row.left()), row.height()),
        selected ? kSelectedRow : QColor(Qt::white));
    const QString caption = index.data(Qt::DisplayRole).toString();
    painter->setPen(Qt::black);
    const QFontMetrics metrics(option.font);
    painter->drawText(row.adjusted(4, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter, caption);
    // The badge starts 4 pixels past the caption's measured end, since the text starts at +4 and
    // the badge at +8 plus that width. It takes the badge text's width and the full row height,
    // and appears only on the row equal to Recommended.
    if (!Recommended.empty() && caption.toStdString() == Recommended) {
        const QString badge = QString::fromLatin1(kBadge);
        const QRect badgeRect(
            row.left() + 8 + metrics.horizontalAdvance(caption), row.top(), metrics.horizontalAdvance(badge), row.height());
        painter->fillRect(badgeRect, kBadgeBackground);
        painter->setPen(Qt::white);
        painter->drawText(badgeRect, Qt::AlignLeft | Qt::AlignVCenter, badge);
    }
    painter->restore();
}

// Spontaneous shows, which the window system sends, are ignored, so the check runs only when the
// application shows the dialog.
void TDataSrcDlg::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    if (!event->spontaneous())
        FormShow();
}

void TDataSrcDlg::FormShow()
{
    // The message appears whenever no row is left, including when sources were enumerated but all
    // of them were filtered out.
    if (SrcListView->topLevelItemCount() == 0)
        platform::ShowMessageBox(console::ApplicationTitle(), "No scan device was found on this system.");
}

} // namespace veltrane::scanner
