#pragma once

#include "KestrowUI/Terminal/TerminalView.h"
#include "KestrowModel/MachineID.h"
#include "KestrowUI/Terminal/OptionAsMeta.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QMimeData;

namespace kestrow {

class HostedScroll;

// Every terminal the application shows: the emulator's view, with Ctrl-click on file names,
// refused input, dropped files typed as escaped paths, and the bytes of Return with modifiers
// for agents hosted in tmux (sent by the registry's key filter). Main thread.
class KestrowTerminalView final : public TerminalView {
public:
    explicit KestrowTerminalView(QWidget* parent = nullptr);
    ~KestrowTerminalView() override;

    // Set by the registry.
    OptionAsMeta optionAsMetaKeys = OptionAsMeta::left;
    bool isHosted = false;
    bool encodesModifiedReturn = true;
    std::shared_ptr<HostedScroll> hostedScroll;
    // Set by the window that shows the terminal.
    std::function<bool(const std::string&)> openLink;
    bool refusesInput() const { return refusesInput_; }
    void setRefusesInput(bool refuses);
    std::function<void()> refuseDrop;
    std::optional<MachineID> machine;
    // Set by the connection when the emulator asks to open a link during the current click.
    bool linkWasRequested = false;

    void paste() override;
    bool showsHistory() const override;
    // Of tmux's history for a hosted view that shows it, else the view's own.
    QRectF shownHistoryMarker() const override;

    // The word under a point of the view, a soft-wrapped line taken whole.
    std::optional<std::string> wordAt(QPointF point) const;
    // One string per cell of a line: "" for the second half of a wide character, a space past the text.
    static std::vector<std::string> columnsOf(const std::string& text, const std::vector<int>& widths);
    // The bytes of Return or keypad Enter with Shift, Meta or Control (ESC [13;<m>u); nothing for
    // any other key, for a plain Return, or with the Super key held.
    static std::optional<std::string> returnBytes(int key, Qt::KeyboardModifiers modifiers, bool altIsMeta);
    // A path as a shell word: a backslash before each shell-special character; a text holding
    // any control character is quoted whole in $'…' form instead, so none reaches the terminal raw.
    static std::string shellEscaped(const std::string& text);
    // What a drop of this data types, or nothing when it is refused (a beep, or refuseDrop).
    std::optional<std::string> dropText(const QMimeData& data);

    // The emulator's own wheel handling, for events the hosted scroll gives back.
    void passWheelToEmulator(QWheelEvent* event) { TerminalView::wheelEvent(event); }

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    bool refusesInput_ = false;
    bool draggedWithButton_ = false;
    QPointF pressedAt_;
    bool doubleClicked_ = false;
};

}  // namespace kestrow
