/*
 * Gives the terminal actions their hooks into the window; choosing a text size also marks it as
 * touched.
 */
#include "KestrowUI/App/AppModel.h"

namespace kestrow {

void AppModel::wireTerminal() {
    auto& window = terminal_->window;
    window.sizeChosen = [this] { restore_->fontSizeTouched.set(true); };
    window.save = [this] { saving_->save(); };
    window.frontShell = [this] { return shells().shownFrontShell(); };
}

}  // namespace kestrow
