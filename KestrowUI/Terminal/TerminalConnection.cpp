/*
 * Carries input, pastes, sizes and history clears from one view to the execution's io through a
 * single queue, so they keep the order in which they were made. The delegate methods check and
 * enqueue on the main thread; drain takes one event at a time, does the slow io calls in the
 * background and waits for each before the next. queuedInput_ counts bytes from queueing until
 * their write ends. draining_ keeps a second loop from starting beside the first. Copies by OSC 52
 * come the other way, through attach.
 */
#include "KestrowUI/Terminal/TerminalConnection.h"

#include "KestrowBase/Text.h"
#include "KestrowCore/Hosting/ExecutionIO.h"
#include "KestrowModel/Log.h"
#include "KestrowUI/Base/InBackground.h"
#include "KestrowUI/Base/ObservedChange.h"
#include "KestrowUI/Terminal/HostedScroll.h"
#include "KestrowUI/Terminal/KestrowTerminalView.h"

#include <QApplication>
#include <QClipboard>

#include <functional>
#include <utility>

namespace kestrow {

// Made through a shared pointer because attach and startPump take weak_from_this, which needs a
// shared owner.
std::shared_ptr<TerminalConnection> TerminalConnection::make(std::shared_ptr<ExecutionIO> io,
                                                             std::shared_ptr<HostedScroll> hostedScroll,
                                                             QClipboard* clipboard, AwaitableClock& clock,
                                                             std::function<bool()> mayCopy,
                                                             std::function<void(int characters)> onCopy) {
    return std::shared_ptr<TerminalConnection>(new TerminalConnection(std::move(io), std::move(hostedScroll), clipboard,
                                                                      clock, std::move(mayCopy), std::move(onCopy)));
}

TerminalConnection::TerminalConnection(std::shared_ptr<ExecutionIO> io, std::shared_ptr<HostedScroll> hostedScroll,
                                       QClipboard* clipboard, AwaitableClock& clock, std::function<bool()> mayCopy,
                                       std::function<void(int)> onCopy)
    : io_(std::move(io)),
      hostedScroll_(std::move(hostedScroll)),
      clipboard_(clipboard),
      clock_(clock),
      mayCopy_(std::move(mayCopy)),
      onCopy_(std::move(onCopy)) {}

TerminalConnection::~TerminalConnection() = default;

void TerminalConnection::attach(TerminalView& view) {
    std::weak_ptr<TerminalConnection> weak = weak_from_this();
    // The payload is copied into the task, since the task runs after the observer has returned.
    // The weak pointer lets a connection that went in the meantime miss the copy.
    clipboardObservation_ = view.observeOsc([weak](int number, std::span<const std::uint8_t> payload) {
        if (number != 52) return;
        // The emulator may parse on any thread; the work belongs to the main one.
        background::onMainThread([weak, bytes = Bytes(payload.begin(), payload.end())] {
            if (auto self = weak.lock()) self->clipboardRequest(bytes);
        });
    });
}

// finished_ turns away new events in enqueue, while drain goes on with those already queued.
void TerminalConnection::finish() {
    finished_ = true;
    settle_.cancel();
    clipboardObservation_ = TerminalOscObservation();
}

// The parsed request is returned whether or not the copy was carried out. Without a mayCopy_
// function, copying counts as forbidden.
ClipboardRequest TerminalConnection::clipboardRequest(std::span<const std::uint8_t> payload) {
    ClipboardRequest request = ClipboardRequest::parse(payload);
    const auto* copy = request.copy();
    if (!copy || !mayCopy_ || !mayCopy_()) return request;
    if (clipboard_) {
        clipboard_->clear();
        clipboard_->setText(QString::fromStdString(copy->text));
    }
    // Graphemes are counted, so an e with a combining accent is one character in the notice.
    if (onCopy_) onCopy_(static_cast<int>(text::graphemeCount(copy->text)));
    return request;
}

void TerminalConnection::clearHistory() {
    if (!io_->historyIsHosted()) return;
    enqueue(ClearHistory{});
}

void TerminalConnection::sizeChanged(TerminalView&, int columns, int rows) {
    enqueue(Resize{columns, rows});
}

void TerminalConnection::shown(TerminalView& view) {
    if (!io_->historyIsHosted()) return;
    // Set before the resize is queued: drain hands the flag to the next resize it sends and clears
    // it, so later resizes do not redraw.
    redrawWhenSettled_ = true;
    enqueue(Resize{view.columns(), view.rows()});
}

void TerminalConnection::send(TerminalView& view, std::span<const std::uint8_t> bytes) {
    queueInput(view, bytes, true);
}

// tmux asks its client terminal questions as it attaches; an answer that came late must not
// close the history the person just scrolled into. The view parses output as it is read, so the
// viewer that asked is the one whose output was read last; the answer goes to it alone.
void TerminalConnection::reply(TerminalView& view, std::span<const std::uint8_t> bytes) {
    // The asker is read now rather than in drain, because another viewer's output may have been
    // read by the time the answer's turn comes.
    queueInput(view, bytes, false, io_->outputViewer());
}

// False means nothing was taken and the paste is left to the caller; true means it was queued,
// refused, or ignored because the view takes no input.
bool TerminalConnection::paste(TerminalView& view, const std::string& text) {
    if (!hostedScroll_ || !hostedScroll_->historyMayBeShown) return false;
    if (auto* own = dynamic_cast<KestrowTerminalView*>(&view); own && own->refusesInput()) return true;
    std::string pasted = TerminalEmulator::pastedText(text);
    const bool bracketed = view.emulator().isBracketedPasteEnabled();
    Bytes bytes = bytesOf(bracketed ? "\x1b[200~" + pasted + "\x1b[201~" : pasted);
    // A paste goes whole or not at all. With 1,048,000 bytes queued, 576 more still fit the limit
    // of 1,048,576, while 577 are refused.
    if (queuedInput_ + pasted.size() > maxQueuedInput) {
        refuse(pasted.size());
        return true;
    }
    queuedInput_ += pasted.size();
    enqueue(Paste{.text = std::move(pasted), .bytes = std::move(bytes)});
    return true;
}

void TerminalConnection::queueInput(TerminalView& view, std::span<const std::uint8_t> bytes, bool typed,
                                    std::uint64_t asker) {
    if (auto* own = dynamic_cast<KestrowTerminalView*>(&view); own && own->refusesInput()) return;
    if (queuedInput_ + bytes.size() > maxQueuedInput) {
        refuse(bytes.size());
        return;
    }
    queuedInput_ += bytes.size();
    enqueue(Input{.bytes = Bytes(bytes.begin(), bytes.end()), .typed = typed, .asker = asker});
}

// Output read once another viewer has taken over comes over a new link: what went into the old
// one stays unanswered. Output read between viewers answers nothing either: the manager resets
// the view there before the next one is in its slot, and says when one waits for a channel.
void TerminalConnection::outputArrived() {
    if (!inputUnanswered.get()) return;
    const std::optional<std::uint64_t> viewer = io_->attachedViewer();
    if (!viewer) return;
    // Viewer numbers are compared as growing: with input sent to viewer 3, output of 3 answers it,
    // output of 4 marks it overtaken and leaves inputUnanswered set, and output of 2 changes
    // nothing.
    if (*viewer == unansweredViewer_) {
        inputUnanswered.set(false);
    } else if (*viewer > unansweredViewer_) {
        inputOvertaken.set(true);
    }
}

bool TerminalConnection::isReportsOnly(std::span<const std::uint8_t> bytes) {
    std::size_t at = 0;
    const auto isDigitOrSeparator = [](std::uint8_t c) { return (c >= '0' && c <= '9') || c == ';'; };
    while (at < bytes.size()) {
        // Each report starts with ESC [ and a kind byte. Anything else, a lone ESC or a cut report
        // included, makes the whole input count as typing.
        if (bytes.size() - at < 3 || bytes[at] != 0x1b || bytes[at + 1] != '[') return false;
        const std::uint8_t kind = bytes[at + 2];
        if (kind == 'I' || kind == 'O') {
            at += 3;  // focus in, focus out
        } else if (kind == 'M') {
            if (bytes.size() - at < 6) return false;
            at += 6;  // a mouse report in the old form: button, column and row as one byte each
        } else if (kind == '<') {
            // In ESC [ < 0;12;5 M, end stops at index 9, the M, and at becomes 10, where the next
            // report must start. A release ends in m instead.
            std::size_t end = at + 3;
            while (end < bytes.size() && isDigitOrSeparator(bytes[end])) ++end;
            if (end == bytes.size() || (bytes[end] != 'M' && bytes[end] != 'm')) return false;
            at = end + 1;
        } else {
            return false;
        }
    }
    return at > 0;
}

void TerminalConnection::requestOpenLink(TerminalView& view, const std::string& link,
                                         const std::map<std::string, std::string>&) {
    if (auto* own = dynamic_cast<KestrowTerminalView*>(&view)) {
        own->linkWasRequested = true;
        // The view's own handler comes first; the default opening runs when there is none or it
        // returns false.
        if (own->openLink && own->openLink(link)) return;
    }
    view.openLinkByDefault(link);
}

void TerminalConnection::bell(TerminalView&) {
    QApplication::beep();
}

void TerminalConnection::refuse(std::size_t bytes) {
    Log::ui.error("typed input did not reach the program; {} bytes were not sent", bytes);
    QApplication::beep();
    if (onInputRefused) onInputRefused(bytes);
}

void TerminalConnection::enqueue(HostEvent event) {
    if (finished_) return;
    events_.push_back(std::move(event));
    startPump();
}

void TerminalConnection::startPump() {
    if (draining_) return;
    draining_ = true;
    std::weak_ptr<TerminalConnection> weak = weak_from_this();
    pump_ = UITask([weak](std::stop_token stop) { return drain(weak, stop); }, "terminal connection");
}

// A scroll still on its way would put tmux back into copy mode after it was left, and the input
// would go to copy mode's keys: it is waited for, and the lines gathered behind it are dropped.
QCoro::Task<> TerminalConnection::leaveHistory(std::shared_ptr<HostedScroll> scroll, std::shared_ptr<ExecutionIO> io,
                                               std::stop_token stop) {
    // The coroutine owns the scroll and the io through its parameters, so both last over the waits
    // even if the connection goes.
    scroll->dropPendingLines();
    auto reads = [scroll] { scroll->scrolling(); };
    while (scroll->scrolling()) co_await nextChange(reads, stop);
    scroll->leftHistory();
    auto leave = [io] { io->leaveHistory(); };
    co_await inBackground(stop, leave);
}

QCoro::Task<> TerminalConnection::drain(std::weak_ptr<TerminalConnection> weak, std::stop_token stop) {
    while (true) {
        // The weak pointer is locked anew for each event and the lock is let go before each wait,
        // so the connection can be destroyed while a slow write runs.
        auto self = weak.lock();
        if (!self) co_return;
        if (self->events_.empty()) {
            self->draining_ = false;
            co_return;
        }
        HostEvent event = std::move(self->events_.front());
        self->events_.pop_front();
        std::shared_ptr<ExecutionIO> io = self->io_;

        if (auto* resize = std::get_if<Resize>(&event)) {
            // The size is only noted here; the timer's SettleResize, or input that comes first,
            // sends it. Widths of 80, 90 and 100 in quick succession send 100 alone.
            self->pendingColumns_ = resize->columns;
            self->pendingRows_ = resize->rows;
            self->settled_ = false;
            AwaitableClock* clock = &self->clock_;
            self->settle_ = UITask(
                [weak, clock](std::stop_token settleStop) -> QCoro::Task<> {
                    // A sleep that fails other than by cancellation settles at once, so the size
                    // is still sent.
                    try {
                        co_await clock->sleep(resizeSettle, settleStop);
                    } catch (const CancellationError&) {
                        co_return;
                    } catch (...) {
                    }
                    if (settleStop.stop_requested()) co_return;
                    // Settling goes back through the queue, so that drain alone sends sizes and
                    // their place among the input is kept.
                    if (auto alive = weak.lock()) alive->enqueue(SettleResize{});
                },
                "terminal resize settle");
            continue;
        }
        if (std::holds_alternative<ClearHistory>(event)) {
            // tmux leaves the history it shows as it clears it.
            if (self->hostedScroll_) self->hostedScroll_->leftHistory();
            auto clear = [io] {
                if (!io->clearHistory()) Log::ui.notice("tmux did not clear a terminal's history");
            };
            self.reset();
            co_await inBackground(stop, clear);
            continue;
        }
        const auto* typing = std::get_if<Input>(&event);
        const bool leaves = (typing && typing->typed) || std::holds_alternative<Paste>(event);
        if (leaves && self->hostedScroll_ && self->hostedScroll_->historyMayBeShown) {
            std::shared_ptr<HostedScroll> scroll = self->hostedScroll_;
            self.reset();
            co_await leaveHistory(scroll, io, stop);
            self = weak.lock();
            if (!self) co_return;
        }
        // A size still pending goes ahead of this event, so the program reads the input at the
        // size the view has now. When input has already sent it, the later SettleResize finds
        // settled_ true, has nothing to deliver and is passed over below.
        if (!self->settled_) {
            const int columns = self->pendingColumns_;
            const int rows = self->pendingRows_;
            self->pendingColumns_ = 0;
            self->pendingRows_ = 0;
            self->settled_ = true;
            auto resize = [io, columns, rows, redraw = std::exchange(self->redrawWhenSettled_, false)] {
                io->resize(columns, rows);
                if (redraw) {
                    io->shown();
                    io->redraw();
                }
            };
            self.reset();
            co_await inBackground(stop, resize);
            self = weak.lock();
            if (!self) co_return;
        }
        std::size_t size = 0;
        std::function<bool()> deliver;
        // Marked before it goes: an echo read while the write is on its way answers it.
        const bool awaitsAnswer = std::holds_alternative<Paste>(event) || (typing && typing->typed && !isReportsOnly(typing->bytes));
        if (awaitsAnswer) {
            self->unansweredViewer_ = io->inputViewer();
            self->inputUnanswered.set(true);
        }
        if (auto* paste = std::get_if<Paste>(&event)) {
            size = paste->text.size();
            deliver = [io, text = std::move(paste->text), bytes = std::move(paste->bytes)] {
                // When the host does not take the text, send gets the bytes bracketed as the
                // view's own modes asked.
                return io->pasteThroughHost(text) || io->send(bytes);
            };
        } else if (auto* input = std::get_if<Input>(&event); input && !input->typed) {
            size = input->bytes.size();
            deliver = [io, bytes = std::move(input->bytes), asker = input->asker] {
                io->answer(bytes, asker);
                // An answer counts as taken whatever became of it, so a lost one neither beeps nor
                // reports refused input.
                return true;
            };
        } else if (input) {
            size = input->bytes.size();
            deliver = [io, bytes = std::move(input->bytes)] { return io->send(bytes); };
        }
        if (!deliver) continue;
        self.reset();
        const bool taken = co_await inBackground(stop, deliver);
        self = weak.lock();
        if (!self) co_return;
        // The size was kept apart because the event's bytes have been moved into deliver. It
        // equals what was added at queueing, so the count returns to zero.
        self->queuedInput_ -= size;
        if (!taken) self->refuse(size);
    }
}

}  // namespace kestrow
