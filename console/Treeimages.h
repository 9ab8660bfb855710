#pragma once
// The pictures of the main window's two trees, drawn at run time and kept in two image
// lists whose indexes the trees use:
// - UDSImageList, the server tree: 1 a discovered server (and a printer), 2 a scanner,
//   3 a storage device, 4 audio, 5 an input device, 6 any other device, 9 a server added
//   by hand;
// - TreeImageList, the information panel: 3 the server, 6 the board information, 7 the
//   TCP/IP status, 10 the wireless status, 12 + level the signal levels 0 to 4.
// Indexes that nothing uses hold an empty picture.

#include <QIcon>

#include <vector>

class QTreeWidgetItem;

namespace veltrane::console {

inline constexpr int kUdsServerImage = 1;
inline constexpr int kUdsWanServerImage = 9;

inline constexpr int kInfoRootImage = 3;
inline constexpr int kInfoGeneralImage = 6;
inline constexpr int kInfoTcpIpImage = 7;
inline constexpr int kInfoWirelessImage = 10;
inline constexpr int kInfoSignalImageFirst = 12; // + level 0 to 4

// The pictures are 16 pixels square.
inline constexpr int kTreeImageSize = 16;

const std::vector<QIcon>& UDSImageList();
const std::vector<QIcon>& TreeImageList();

// Gives a node the picture `index` of `list` as its image and selected image and notes
// the index on the node; an index outside the list leaves the node without a picture.
void SetNodeImage(QTreeWidgetItem* node, const std::vector<QIcon>& list, int index);
// The index last given by SetNodeImage, -1 when none.
int NodeImageIndex(const QTreeWidgetItem* node);

} // namespace veltrane::console
