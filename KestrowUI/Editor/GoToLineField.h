#pragma once

#include "KestrowCore/Files/TextLocation.h"
#include "KestrowUI/Base/KeyboardOwner.h"

#include <QFrame>

#include <functional>
#include <optional>
#include <string>

class QLabel;
class QLineEdit;

namespace kestrow {

// The small bar in which a person types a line, or a line and a column, of the front editor
// tab (Edit › Go to Line…). A text that is no place is refused with a beep, a spoken hint and the
// hint beside the field; Escape hands the keyboard back; losing the keyboard to another view of
// the window hides the bar.
// Main thread only.
class GoToLineField final : public QFrame {
public:
    static constexpr const char* hint = "Enter a line, like 12 or 12:5";
    static constexpr const char* shortHint = "Like 12 or 12:5";

    // What the field asks of whoever shows it.
    struct Hooks {
        std::function<void(const TextLocation&)> goTo;
        std::function<void()> cancel;
        // The field lost the keyboard: hide it, leaving the keyboard where it went.
        std::function<void()> dismiss;
        std::function<void()> beep;
        std::function<void(const std::string&)> announce;
    };

    GoToLineField(Hooks hooks, QWidget* parent = nullptr);

    QLineEdit* field() const { return field_; }
    QLabel* hintLabel() const { return hint_; }
    bool isRejected() const { return rejected_; }
    // The hint that fits in `width` pixels of the font's text.
    static std::string hintFitting(int width, const QFontMetrics& metrics);
    // Puts the keyboard in the field (again, when asked while the bar shows), keeping the text,
    // for the person's `act`.
    void takeKeyboard(KeyboardOwner::Act act);
    // Starts over: empty text, no hint.
    void reset();
    void submit();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void setRejected(bool rejected);
    void fitHint();

    Hooks hooks_;
    QLineEdit* field_ = nullptr;
    QLabel* hint_ = nullptr;
    bool rejected_ = false;
};

}  // namespace kestrow
