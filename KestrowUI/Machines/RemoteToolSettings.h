#pragma once

#include "KestrowModel/MachineStatus.h"
#include "KestrowModel/ProviderID.h"
#include "KestrowModel/RemoteTool.h"
#include "KestrowUI/Base/Observable.h"
#include "KestrowUI/Base/UITask.h"

#include <QWidget>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

class QLabel;
class QLineEdit;

namespace kestrow {

class AwaitableClock;
class MachineService;

// One agent's program on a computer: which one its last connect used, and a path to start it
// from instead of the login shell's PATH, checked on the computer half a second after typing
// stops and stored only once the computer confirms something runnable is there.
class RemoteToolSettings final : public QWidget {
public:
    static constexpr int markSize = 13;
    struct Checked {
        enum class Kind { found, unknown, none, checking, notThere };
        Kind kind = Kind::none;
        RemoteTool tool{};
        std::string reason{};
        bool operator==(const Checked&) const = default;
    };
    struct Line {
        std::string text;
        bool isWarning = false;
        bool operator==(const Line&) const = default;
    };
    static constexpr std::chrono::milliseconds checkPause{500};

    static std::string inUse(const MachineStatus& status, ProviderID provider);
    static Line line(const Checked& checked, const std::string& name);
    static std::optional<std::string> notSavedReason(const Checked& checked, const std::string& name);

    RemoteToolSettings(ProviderID provider, MachineStatus status, std::shared_ptr<MachineService> service,
                       std::shared_ptr<AwaitableClock> timers, QWidget* parent = nullptr);
    void update(const MachineStatus& status);

    QLineEdit* field() const { return field_; }
    QLabel* statusLine() const { return line_; }
    QLabel* notSavedLabel() const { return notSaved_; }
    // The warning symbol that leads the reason.
    QLabel* notSavedSymbol() const { return notSavedSymbol_; }
    static constexpr int notSavedSymbolSize = 11;
    QLabel* inUseLabel() const { return inUse_; }
    const Checked& checked() const { return checked_.get(); }

private:
    void render();
    void scheduleCheck();
    QCoro::Task<> check(std::string path);
    void save();
    std::string trimmedField() const;

    const ProviderID provider_;
    MachineStatus status_;
    std::shared_ptr<MachineService> service_;
    std::shared_ptr<AwaitableClock> timers_;
    Observable<Checked> checked_;
    Observable<std::optional<std::string>> notSaved_text_;
    QLabel* inUse_;
    QLineEdit* field_;
    QLabel* line_;
    QWidget* notSavedRow_;
    QLabel* notSavedSymbol_;
    QLabel* notSaved_;
    UITask pause_;
};

}  // namespace kestrow
