// The typical state each window is pictured in (docs/screenshots/): a signed-in main window with
// three payments, the notices with their messages, the feedback window half filled. Both shells'
// galleries put their windows in these states, so their pictures compare side by side.
#pragma once

#include <string>
#include <string_view>

#include "ui/window_model.h"

namespace lanling {

// `avatar_png` stands in for the account's picture on the main window.
void FillGalleryState(WindowLayer& ui, std::string_view window, const std::string& avatar_png);

}  // namespace lanling
