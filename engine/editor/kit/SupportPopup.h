#pragma once

#include <string>

#include "engine/editor/kit/QrCode.h"

namespace nuvrel::editor {

// The popup that invites the user to tip the developers, opened by the footer's coffee button.
struct SupportPopup {
  bool openSupportPopup = false;  // asks the popup to open at its next draw
  bool supportPopupOpen = false;  // the popup was open this frame
};

// The payment page the popup's code leads to: a page of the maker's site, asking for 5.
std::string supportTipLink();
// The code of the tip link, made once per process; an empty code (size 0) when it cannot be made.
const QrCode& supportPayCode();

// Opens (on request), lays out and draws the popup; it closes on Close, Escape or a click outside.
void drawSupportPopup(SupportPopup& popup);

}  // namespace nuvrel::editor
