#pragma once

#include <QCoro/QCoroTask>

#include <optional>

class QDialog;

namespace kestrow {

// Opens a dialog window-modally (QDialog::open: no event loop of its own) and resumes the awaiting
// coroutine on the turn after the dialog finished, with its result code. None when the dialog is
// destroyed before it finished (its window went). The caller keeps the dialog and deletes it.
QCoro::Task<std::optional<int>> openAndAwait(QDialog* dialog);

}  // namespace kestrow
