#pragma once

#include "KestrowBase/Bytes.h"
#include "KestrowCore/Hosting/HistoryControl.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace kestrow {

class OutputBuffer;
class TerminalSlot;

// An execution's output as its one consumer at a time reads it: each next() takes the next chunk
// from the execution's output buffer, blocking while there is none. Once it has answered none
// because the output ended or the buffer was abandoned, it answers none at once for good.
// Cancelling the task that waits in next() ends that read with none and nothing else: the output
// goes on queueing, and the next consumer (a new view of the same execution) continues where the
// last one stopped.
class OutputStream {
public:
    explicit OutputStream(std::shared_ptr<OutputBuffer> buffer);
    OutputStream(const OutputStream&) = delete;
    OutputStream& operator=(const OutputStream&) = delete;

    std::optional<Bytes> next();
    // The next chunk with those queued behind it joined, within `joinLimit` bytes
    // (OutputBuffer::next).
    std::optional<Bytes> next(std::size_t joinLimit);

    // For a consumer that must never block (a terminal view on the interface's thread): the next
    // chunk joined as next(joinLimit) joins, or none at once. After none, ended() tells whether
    // the output has ended; while it has not, `wake` is called once, on whichever thread brings
    // the next chunk or the end, and the consumer polls again (OutputBuffer::poll).
    std::optional<Bytes> poll(std::size_t joinLimit, std::function<void()> wake);
    bool ended() const { return ended_.load(); }
    // The polling consumer is gone: its wake is forgotten, the output goes on queueing.
    void stopWaking();

private:
    std::shared_ptr<OutputBuffer> buffer_;
    std::atomic<bool> ended_{false};
};

// How a terminal view sees a running execution: its output, its input and its size, and, for an
// execution whose scrollback lives in tmux, the scrolling of that history and the mouse question.
// Every operation may be called from any thread; the history operations run tmux and block.
class ExecutionIO {
public:
    virtual ~ExecutionIO() = default;

    // The same stream on every call; it has one consumer at a time.
    virtual OutputStream& output() = 0;
    // Input for the program, in order. False when it could not be taken: no terminal is there to
    // take it and keeping it would pass the limit of input kept meanwhile (nothing of it is kept).
    virtual bool send(const Bytes& data) = 0;
    // The terminal's answer to a query in the output of `viewer` (outputViewer() when that output
    // was read): it goes to that viewer alone, while it is attached, and is never kept for a later
    // one, whose program did not ask and would take it as typed keys. Viewer 0 (output no viewer
    // is known for) answers as typed input does.
    virtual void answer(const Bytes& data, std::uint64_t /*viewer*/) { send(data); }
    // The viewer whose output the stream's last chunk was; 0 when none is known.
    virtual std::uint64_t outputViewer() const { return 0; }
    // The view's size in character cells.
    virtual void resize(int columns, int rows) = 0;
    // Counts the terminals (viewers) that have carried the program's input and output here: what
    // comes out of a later one cannot answer what went into an earlier one, whose link may have
    // dropped it.
    virtual std::uint64_t viewerGeneration() const { return 0; }
    // The viewer that input sent now goes to: the current one, or with none the next, which is
    // handed the input kept meanwhile.
    virtual std::uint64_t inputViewer() const { return viewerGeneration(); }
    // The viewer attached now, whose output can answer what went into it; none between viewers,
    // when what comes out is the last of an earlier one or the manager's own note to the view.
    virtual std::optional<std::uint64_t> attachedViewer() const { return viewerGeneration(); }

    virtual bool historyIsHosted() const { return false; }
    // Where the history then stands, none when that is not known.
    virtual std::optional<HistoryPlace> scrollHistory(int /*lines*/) { return std::nullopt; }
    virtual void leaveHistory() {}
    // Asks the tmux client that shows a hosted program to draw its whole screen again, at the size
    // it has; nothing for a program of its own pseudo-terminal, whose screen only it could redraw.
    virtual void redraw() {}
    // The view is on the screen: a program on another computer whose terminal waits for a
    // channel there gets one first.
    virtual void shown() {}
    // Forgets the history tmux keeps; false when there is none here or it could not be cleared.
    virtual bool clearHistory() { return false; }
    // The tmux session whose pane's style gives the default colours tmux tells the program when
    // it asks (ProgramColours sets them); none when tmux does not host it here (a program of its
    // own pseudo-terminal asks the view, which answers itself).
    virtual std::optional<HistoryControl::Session> colouredSession() { return std::nullopt; }
    virtual std::optional<bool> programTracksMouse() { return std::nullopt; }
    // Pastes the text through the tmux that hosts the program, which brackets it when the program
    // asked for that (a view scrolled back shows tmux's own modes, not the program's); leave the
    // history first, as copy mode swallows a paste. False when there is no such tmux here or it
    // failed.
    virtual bool pasteThroughHost(const std::string& /*text*/) { return false; }
};

// The ExecutionIO over one terminal slot, one output buffer and an optional history control: the
// one the process manager makes for each execution.
class PseudoTerminalIO final : public ExecutionIO {
public:
    PseudoTerminalIO(std::shared_ptr<TerminalSlot> slot, std::shared_ptr<OutputBuffer> buffer,
                     std::optional<HistoryControl> history);

    OutputStream& output() override { return output_; }
    bool send(const Bytes& data) override;
    void answer(const Bytes& data, std::uint64_t viewer) override;
    std::uint64_t outputViewer() const override;
    void resize(int columns, int rows) override;
    std::uint64_t viewerGeneration() const override;
    std::uint64_t inputViewer() const override;
    std::optional<std::uint64_t> attachedViewer() const override;
    bool historyIsHosted() const override { return history_.has_value(); }
    std::optional<HistoryPlace> scrollHistory(int lines) override;
    void leaveHistory() override;
    void redraw() override;
    void shown() override;
    bool clearHistory() override;
    std::optional<HistoryControl::Session> colouredSession() override;
    std::optional<bool> programTracksMouse() override;
    bool pasteThroughHost(const std::string& text) override;

    const std::shared_ptr<TerminalSlot>& slot() const { return slot_; }
    const std::shared_ptr<OutputBuffer>& buffer() const { return buffer_; }
    // What shown() does; set once, before the io is handed out.
    void setShownHandler(std::function<void()> handler) { shownHandler_ = std::move(handler); }
    // What follows a resize, once the slot has the new size; set once, before the io is handed out.
    void setResizedHandler(std::function<void()> handler) { resizedHandler_ = std::move(handler); }

private:
    std::shared_ptr<TerminalSlot> slot_;
    std::shared_ptr<OutputBuffer> buffer_;
    std::optional<HistoryControl> history_;
    OutputStream output_;
    std::function<void()> shownHandler_;
    std::function<void()> resizedHandler_;
};

}  // namespace kestrow
