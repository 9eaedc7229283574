#pragma once

#include "KestrowBase/ContinuousClock.h"
#include "KestrowBase/Task.h"
#include "KestrowBase/Time.h"
#include "KestrowCore/Hosting/ExecutionIO.h"
#include "KestrowCore/Hosting/PseudoTerminal.h"
#include "KestrowModel/Command.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace kestrow {

// One program in a pseudo-terminal of its own, outside the process manager, offered as an
// ExecutionIO so that a terminal view can show it and the person can type into it (the machine
// sign-in flow). Its owner asks whether the program has ended, waits for the end, and ends it with
// a grace: hang-up, kill after the grace, and the child is reaped even when it outlives both.
//
// Dropping the object without end() leaves the program running on its terminal.
class StandaloneTerminal final : public ExecutionIO, public std::enable_shared_from_this<StandaloneTerminal> {
public:
    // `arguments` excludes the program's name (the executable's file name is put first);
    // `environment` is complete: nothing is inherited from the application. Throws
    // PseudoTerminal::Failure when the spawn fails. `clock` times the grace and the reaping.
    static std::shared_ptr<StandaloneTerminal> make(const std::filesystem::path& executable,
                                                    const std::vector<std::string>& arguments,
                                                    const Command::Environment& environment,
                                                    const std::filesystem::path& directory, int columns, int rows,
                                                    Duration endGrace,
                                                    std::shared_ptr<const ContinuousClock> clock = nullptr);

    StandaloneTerminal(const StandaloneTerminal&) = delete;
    StandaloneTerminal& operator=(const StandaloneTerminal&) = delete;
    ~StandaloneTerminal() override;

    OutputStream& output() override { return io_->output(); }
    bool send(const Bytes& data) override { return io_->send(data); }
    void resize(int columns, int rows) override { io_->resize(columns, rows); }

    std::int32_t pid() const { return pid_; }
    bool hasEnded() const;
    // How the program ended; none while it runs.
    std::optional<PseudoTerminal::Ending> ending() const;
    // Returns once the program has ended (at once if it has), or when the calling task is
    // cancelled.
    void waitForEnd();
    // Hang-up, kill after the grace, close; returns after at most two graces plus the close.
    void end();

    // How often end() looks whether the program has ended.
    static constexpr Duration pollStep = std::chrono::milliseconds(20);
    static constexpr Duration firstReapDelay = std::chrono::milliseconds(50);
    static constexpr Duration longestReapDelay = std::chrono::seconds(5);

private:
    StandaloneTerminal(std::shared_ptr<PseudoTerminal> terminal, Duration endGrace,
                       std::shared_ptr<const ContinuousClock> clock);

    void ended(PseudoTerminal::Ending ending);
    bool ends(Duration within);
    void keepReaping();

    std::shared_ptr<PseudoTerminal> terminal_;
    std::int32_t pid_;
    std::shared_ptr<PseudoTerminalIO> io_;
    Duration endGrace_;
    std::shared_ptr<const ContinuousClock> clock_;

    mutable std::mutex mutex_;
    std::condition_variable_any changed_;
    std::optional<PseudoTerminal::Ending> ending_;
    std::optional<Task> reaper_;
};

}  // namespace kestrow
