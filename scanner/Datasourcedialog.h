#pragma once
// TDataSrcDlg: the scanner source picker "Welcome to the Auto-Connect Scanner". It lists
// the sources the scan window's acquisition component knows, leaves out the network
// scanners' and other vendors' sources, badges the source the device's drivers
// recommend, preselects the user's last choice for the device, and returns the caption
// chosen with OK. Unless it only picks (PickOnly), OK also makes the chosen source the
// scan window's data source and shows its caption there.

#include "platform/Acquisition.h"

#include <QDialog>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

class QLabel;
class QModelIndex;
class QPainter;
class QPushButton;
class QStyleOptionViewItem;
class QTreeWidget;
class QTreeWidgetItem;

namespace veltrane::scanner {

class TNetScanFm;

inline constexpr std::size_t kSourceTableSize = 32;
// A caption takes at most 33 bytes (the standard's 34-byte field with its terminator).
inline constexpr std::size_t kSourceCaptionBytes = 33;

// What the drivers recommend among the captions, and which caption to preselect: the
// last choice when a caption equals it, else the recommendation. Equality and "contains"
// are case-sensitive; a caption holding "WIA" is only a candidate as a WIA bridge.
struct SourceRecommendation {
    std::string Recommended;
    std::string Choice;
};
SourceRecommendation RecommendSource(const std::vector<std::string>& captions, const std::string& last,
    const std::string& twainName, const std::string& wiaName);

class TDataSrcDlg : public QDialog {
    Q_OBJECT

public:
    explicit TDataSrcDlg(QWidget* owner = nullptr, TNetScanFm* scanWindow = nullptr);

    // The scan window whose acquisition component the picker lists and sets.
    void SetScanWindow(TNetScanFm* scanWindow) { scanWindow_ = scanWindow; }

    std::string Vid;
    uint8_t PickOnly = 0;
    std::string Result;
    std::string Recommended;
    // The sources as enumerated; each row points at its entry (its index as row data).
    std::array<platform::TW_IDENTITY, kSourceTableSize> SourceTable;

    QTreeWidget* SrcListView = nullptr;
    QPushButton* BtnOK = nullptr;
    QPushButton* BtnCancel = nullptr;
    QLabel* DataSrcLabel = nullptr;

    // Clears the result and the badge, refills the list; the number of sources listed by
    // the component (before any was left out).
    int FillSourceList();
    void SelectRecommendedSource(const std::string& last, const std::string& twainName, const std::string& wiaName);

    void BtnOKClick();
    void SrcListViewDblClick();
    void SrcListViewMouseDown(QTreeWidgetItem* item);
    void SrcListViewCustomDrawItem(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index);
    void FormShow();
    void SrcListViewSelectItem() { }
    void SrcListViewDeletion() { }
    void BtnCancelClick() { }

    // The rows' captions in list order.
    std::vector<std::string> Captions() const;

protected:
    void showEvent(QShowEvent* event) override;

private:
    TNetScanFm* scanWindow_ = nullptr;
};

} // namespace veltrane::scanner
