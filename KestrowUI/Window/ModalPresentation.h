#pragma once

#include <QObject>
#include <QPointer>

#include <functional>
#include <optional>
#include <string>

class QDialog;
class QWidget;

namespace kestrow {

// One window-modal dialog that follows one property of the window's model: it is up exactly
// while the property names something, a new value replaces it, an emptied property takes it
// down quietly, and closing it in any way calls `closed` (which empties the property) unless the
// property has moved on meanwhile. Main thread only.
class ModalPresentation : public QObject {
public:
    using Make = std::function<QDialog*(QWidget* window)>;

    explicit ModalPresentation(QObject* owner) : QObject(owner) {}
    ~ModalPresentation() override;

    // `shown`: the identity of what the property holds now (none: nothing). `make` builds the
    // dialog for it; `closed` runs once the person closed that dialog, after its buttons acted.
    void follow(QWidget* window, const std::optional<std::string>& shown, const Make& make,
                std::function<void(QDialog* closing)> closed);

    QDialog* dialog() const { return dialog_; }
    const std::optional<std::string>& shown() const { return shown_; }

private:
    void takeDown();

    QPointer<QDialog> dialog_;
    std::optional<std::string> shown_;
};

}  // namespace kestrow
