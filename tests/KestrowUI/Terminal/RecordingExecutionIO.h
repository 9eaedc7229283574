#pragma once

#include "KestrowBase/Locked.h"
#include "KestrowCore/Hosting/ExecutionIO.h"
#include "KestrowCore/Hosting/OutputBuffer.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

namespace kestrow::testing {

// An execution's io that writes down each call in order ("send:…", "resize:80x24", "scroll:3",
// "leave", "redraw", "shown", "clear", "mouse?", "paste:…"), answers the mouse question as told, and can hold the
// history calls until released, as a slow or hung tmux would. Output is whatever the test appends.
class RecordingExecutionIO final : public ExecutionIO {
public:
    RecordingExecutionIO() : buffer_(std::make_shared<OutputBuffer>(1 << 24, 1 << 20)), output_(buffer_) {}
    ~RecordingExecutionIO() override {
        release();
        buffer_->finish();
    }

    OutputStream& output() override { return output_; }
    bool send(const Bytes& data) override {
        note("send:" + std::string(data.begin(), data.end()));
        return accepts;
    }
    void resize(int columns, int rows) override { note("resize:" + std::to_string(columns) + "x" + std::to_string(rows)); }
    std::uint64_t viewerGeneration() const override { return viewer.load(); }
    bool historyIsHosted() const override { return hosted; }
    std::optional<HistoryPlace> scrollHistory(int lines) override {
        waitWhileHeld();
        note("scroll:" + std::to_string(lines));
        return std::nullopt;
    }
    void leaveHistory() override { note("leave"); }
    void redraw() override { note("redraw"); }
    void shown() override { note("shown"); }
    bool clearHistory() override {
        note("clear");
        return hosted;
    }
    std::optional<bool> programTracksMouse() override {
        note("mouse?");
        waitWhileHeld();
        return tracksMouse;
    }

    std::optional<HistoryControl::Session> colouredSession() override { return coloured; }

    bool pasteThroughHost(const std::string& text) override {
        note("paste:" + text);
        return pastesThroughHost;
    }

    void appendOutput(const std::string& text) { buffer_->append(Bytes(text.begin(), text.end())); }
    std::vector<std::string> calls() const { return calls_.withLock([](const std::vector<std::string>& calls) { return calls; }); }
    std::vector<std::string> callsOf(const std::string& prefix) const {
        std::vector<std::string> found;
        for (const auto& call : calls()) {
            if (call.starts_with(prefix)) found.push_back(call);
        }
        return found;
    }
    std::size_t count(const std::string& prefix) const {
        std::size_t found = 0;
        for (const auto& call : calls()) found += call.starts_with(prefix) ? 1 : 0;
        return found;
    }
    void hold() {
        std::lock_guard lock(mutex_);
        held_ = true;
    }
    void release() {
        {
            std::lock_guard lock(mutex_);
            held_ = false;
        }
        changed_.notify_all();
    }

    bool hosted = true;
    // The tmux session whose style its colours set; none (no tmux of ours) unless a test gives one.
    std::optional<HistoryControl::Session> coloured{};
    bool accepts = true;
    bool pastesThroughHost = true;
    // The viewer now showing the program; a test moves it on as a link is made again.
    std::atomic<std::uint64_t> viewer{0};
    std::optional<bool> tracksMouse = false;

private:
    void note(std::string call) {
        calls_.withLock([&](std::vector<std::string>& calls) { calls.push_back(std::move(call)); });
    }
    void waitWhileHeld() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return !held_; });
    }

    std::shared_ptr<OutputBuffer> buffer_;
    OutputStream output_;
    Locked<std::vector<std::string>> calls_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool held_ = false;
};

}  // namespace kestrow::testing
