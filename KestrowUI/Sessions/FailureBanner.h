#pragma once

#include "KestrowModel/KestrowError.h"

#include <QWidget>

#include <optional>

class QLabel;

namespace kestrow {

// The strip that says a list or a launch could not be had: tinted orange, the error's message
// after a warning triangle in the caption font at medium weight and the primary ink, and under it,
// when the error has one, its recovery suggestion in the smaller caption and the secondary ink;
// a divider closes it. It has no buttons and cannot be dismissed: it stands while its owner keeps
// the error. The sidebar and the workspace column draw this one view.
class FailureBanner final : public QWidget {
    Q_OBJECT

public:
    explicit FailureBanner(QWidget* parent = nullptr);

    // Shows `error`, or hides the banner and its divider when there is none.
    void showError(const std::optional<KestrowError>& error);

    QLabel* symbol() const { return symbol_; }
    QLabel* message() const { return message_; }
    QLabel* suggestion() const { return suggestion_; }
    static QColor tint();

private:
    void changeEvent(QEvent* event) override;
    void paintSymbol();

    QWidget* strip_ = nullptr;
    QLabel* symbol_ = nullptr;
    QLabel* message_ = nullptr;
    QLabel* suggestion_ = nullptr;
};

}  // namespace kestrow
