#pragma once

class QWidget;

namespace kestrow {

// The one way back for the keyboard. Whatever takes it for a while — a context menu, a sheet, a
// question, an alert, the switcher, a secondary window — borrows it from the window it stands
// over: while the loan runs, the window's keyboard owner keeps the window's views from taking
// it; when the loan ends, the owner hands it back to the pane or editor that had it, or to the
// front tab's when that one is gone (unless the person asked for another place meanwhile, or
// what ended the loan sent it into a field: a menu item that opens a rename leaves it there).
// Main thread only; a window without an owner lends nothing.

// `taker` borrows the keyboard of the window `over` stands in (its parent's when none) from when
// it shows until it hides or goes. Asked again for the same taker, nothing more happens.
void lendKeyboardWhileShown(QWidget& taker, const QWidget* over = nullptr);

// For a taker whose going is not its hiding (a cover that slides away after the person closed
// it): the loan of the keyboard of the window its parent stands in starts or ends now.
void lendKeyboard(QWidget& taker, bool lent);

}  // namespace kestrow
