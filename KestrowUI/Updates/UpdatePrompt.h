#pragma once

#include "KestrowUI/Updates/AppUpdates.h"

#include <memory>

class QMessageBox;
class QWidget;

namespace kestrow::UpdatePrompt {

// Shows the person how a check or a download ended, in a window of its own that leaves the rest
// of the application usable: a newer release offers "Install at Quit" and "Later"; the other
// outcomes say their sentence. "Install and Relaunch" stages it and quits to start it, and a
// staged update can be started at once with "Relaunch Now". The updater knows while a box is up. Returns the box (it deletes itself when closed); none for a status
// that is not an outcome. Main thread only.
QMessageBox* show(const std::shared_ptr<AppUpdates>& updates, const AppUpdates::Status& status, QWidget* parent);

inline constexpr const char* installTitle = "Install at Quit";
inline constexpr const char* laterTitle = "Later";
inline constexpr const char* installAndRelaunchTitle = "Install and Relaunch";
inline constexpr const char* relaunchTitle = "Relaunch Now";

}  // namespace kestrow::UpdatePrompt
