#pragma once

#include <QPointer>
#include <QWidget>

namespace kestrow {

// Holds the terminal view of the session in front. The view belongs to the terminal view
// registry and lives on when another session comes to the front; the container only adopts it.
class TerminalContainer : public QWidget {
    Q_OBJECT

public:
    explicit TerminalContainer(QWidget* parent = nullptr);
    // Hands the adopted view back, so that closing the window does not destroy it.
    ~TerminalContainer() override;
    // Takes the view into this container (nothing when it is already here); none lets it go.
    void adopt(QWidget* view);
    QWidget* adopted() const { return view_; }

private:
    QPointer<QWidget> view_;
};

}  // namespace kestrow
