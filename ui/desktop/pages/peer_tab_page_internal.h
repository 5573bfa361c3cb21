#pragma once
// What the peer area's sources share. Only they include this.

#include "widgets/peer_card.h"

namespace ui {

inline constexpr int kTopBarHeight = 32;

// The whole of the list's card, from the tab index stored.
PeerUiType ui_type_of(int value);

}  // namespace ui
