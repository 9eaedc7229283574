#pragma once

#include "KestrowModel/KestrowError.h"

#include <QWidget>

#include <optional>
#include <string>

class QLabel;

namespace kestrow {

// A main window's root before the sessions can be shown in it: a quiet page that says they will
// show here, or, after a failed first index pass, that failure.
class EmptyRootView : public QWidget {
    Q_OBJECT

public:
    explicit EmptyRootView(QWidget* parent = nullptr);

    void showLaunchFailure(const std::optional<KestrowError>& failure);

    // The texts shown, for a failure or none.
    static std::string title(const std::optional<KestrowError>& failure);
    static std::string detail(const std::optional<KestrowError>& failure);

private:
    QLabel* title_ = nullptr;
    QLabel* detail_ = nullptr;
};

}  // namespace kestrow
