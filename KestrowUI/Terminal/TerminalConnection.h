#pragma once

#include "KestrowUI/Terminal/TerminalView.h"
#include "KestrowModel/TerminalTheme.h"
#include "KestrowUI/Base/AwaitableClock.h"
#include "KestrowUI/Base/Observable.h"
#include "KestrowUI/Base/UITask.h"
#include "KestrowUI/Terminal/ClipboardRequest.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <variant>

class QClipboard;

namespace kestrow {

class ExecutionIO;
class HostedScroll;

// Joins one terminal view to one execution: typed bytes and the view's size go to the program
// through one ordered queue (a burst of size changes settles into one resize 60 ms after the
// last, sent at once when the user types), and the program's links, bell and OSC 52 copies come
// back. The queue holds at most `maxQueuedInput` bytes of input; what does not fit, or what the
// execution refuses, is reported through onInputRefused and the log, never dropped unsaid.
// Main thread.
class TerminalConnection final : public TerminalViewDelegate, public std::enable_shared_from_this<TerminalConnection> {
public:
    static constexpr std::chrono::milliseconds resizeSettle{60};
    static constexpr std::size_t maxQueuedInput = 1 << 20;

    static std::shared_ptr<TerminalConnection> make(std::shared_ptr<ExecutionIO> io, std::shared_ptr<HostedScroll> hostedScroll,
                                                    QClipboard* clipboard, AwaitableClock& clock, std::function<bool()> mayCopy,
                                                    std::function<void(int characters)> onCopy);
    ~TerminalConnection() override;

    // Observes the view's OSC sequences for clipboard requests.
    void attach(TerminalView& view);
    // Ends the queue (what was queued is still sent) and the OSC observation.
    void finish();

    const std::shared_ptr<ExecutionIO>& io() const { return io_; }
    // Forgets the history tmux keeps of the program, after what was queued before it.
    void clearHistory();

    // Carries out a copy the payload asks for while programs may copy; answers what it asked.
    ClipboardRequest clipboardRequest(std::span<const std::uint8_t> payload);

    // Bytes of input that did not reach the program.
    std::function<void(std::size_t bytes)> onInputRefused;
    std::size_t queuedInput() const { return queuedInput_; }

    // What was typed or pasted has gone towards the program and nothing has come back from it
    // since. Over a link to another computer that is the input a frozen link may still drop: the
    // program's echo, or any output after it, says the far end was reading. Focus and mouse
    // reports, which nothing answers, do not count.
    Observable<bool> inputUnanswered{false};
    // Unanswered input went to a viewer that has gone since: a later one shows the program (the
    // link was made again), and nothing says whether the input reached it. Stays until the
    // person has seen it (acknowledgeOvertakenInput).
    Observable<bool> inputOvertaken{false};
    void acknowledgeOvertakenInput() { inputOvertaken.set(false); }
    // Output of the program reached the view: it answers the input only while the viewer that
    // took the input still shows the program.
    void outputArrived();
    // Input made only of focus and mouse reports.
    static bool isReportsOnly(std::span<const std::uint8_t> bytes);

    void sizeChanged(TerminalView& view, int columns, int rows) override;
    // A view shown again was laid out anew, and may have lost rows of its screen on the way: once
    // its size has settled, the size goes to the program and tmux draws the whole screen again.
    void shown(TerminalView& view) override;
    void send(TerminalView& view, std::span<const std::uint8_t> bytes) override;
    void reply(TerminalView& view, std::span<const std::uint8_t> bytes) override;
    // While tmux may show the history, the paste goes through tmux once the history is left.
    bool paste(TerminalView& view, const std::string& text) override;
    void requestOpenLink(TerminalView& view, const std::string& link,
                         const std::map<std::string, std::string>& parameters) override;
    void bell(TerminalView& view) override;

private:
    struct Input {
        Bytes bytes;
        // Typed by the person (leaves tmux's history), not the emulator's reply to a query.
        bool typed = true;
        // For a reply: the viewer whose output asked (ExecutionIO::answer).
        std::uint64_t asker = 0;
    };
    struct Resize {
        int columns;
        int rows;
    };
    // A paste made while the view showed tmux's history: tmux then shows the view its own modes,
    // so only tmux knows whether the program asked for bracketed paste.
    struct Paste {
        std::string text;  // as the emulator sends it between brackets
        // What the view would have sent, for an io without a tmux to paste through.
        Bytes bytes;
    };
    struct SettleResize {};
    struct ClearHistory {};
    using HostEvent = std::variant<Input, Paste, Resize, SettleResize, ClearHistory>;

    TerminalConnection(std::shared_ptr<ExecutionIO> io, std::shared_ptr<HostedScroll> hostedScroll, QClipboard* clipboard,
                       AwaitableClock& clock, std::function<bool()> mayCopy, std::function<void(int)> onCopy);
    void enqueue(HostEvent event);
    void queueInput(TerminalView& view, std::span<const std::uint8_t> bytes, bool typed, std::uint64_t asker = 0);
    void startPump();
    static QCoro::Task<> drain(std::weak_ptr<TerminalConnection> weak, std::stop_token stop);
    static QCoro::Task<> leaveHistory(std::shared_ptr<HostedScroll> scroll, std::shared_ptr<ExecutionIO> io, std::stop_token stop);
    void refuse(std::size_t bytes);

    std::shared_ptr<ExecutionIO> io_;
    std::shared_ptr<HostedScroll> hostedScroll_;
    QClipboard* clipboard_;
    AwaitableClock& clock_;
    std::function<bool()> mayCopy_;
    std::function<void(int)> onCopy_;
    TerminalOscObservation clipboardObservation_;

    // The viewer the unanswered input went to.
    std::uint64_t unansweredViewer_ = 0;
    std::deque<HostEvent> events_;
    std::size_t queuedInput_ = 0;
    bool finished_ = false;
    bool draining_ = false;
    UITask pump_;
    UITask settle_;
    int pendingColumns_ = 0;
    int pendingRows_ = 0;
    bool settled_ = true;
    bool redrawWhenSettled_ = false;
};

}  // namespace kestrow
