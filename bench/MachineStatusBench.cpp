// The machines model applying the service's status list of 20 computers as the mirrors' progress
// changes it (one machine's copy counter at a time, as often as ten times a second), beside
// assigning the same list to one observable property; and how many of 20 badge views (each
// following one computer's badge) are told to redraw: none while only copy counters move, and
// only when a badge really changed (one computer going out of reach and back).
#include "KestrowUI/Base/Observable.h"
#include "KestrowUI/Machines/MachinesModel.h"

#include <benchmark/benchmark.h>

#include <QElapsedTimer>

#include <cstdio>
#include <memory>
#include <vector>

namespace {

using namespace kestrow;

constexpr int machineCount = 20;
constexpr int listCount = 200;

MachineStatus connectedMachine(int index) {
    char raw[17];
    std::snprintf(raw, sizeof raw, "%016x", index + 1);
    const MachineID id = *MachineID::fromRawValue(raw);
    MachineStatus status{Machine{id, "linux:" + std::string(raw), "box " + std::to_string(index), "box" + std::to_string(index),
                                 "desktopcomputer"},
                         MachineState::connected()};
    status.facts = MachineFacts{};
    status.facts->home = "/home/ana";
    for (const auto item : MachineCheck::allItems) status.checklist.push_back(MachineCheck::pending(item));
    status.mirror.filesTotal = 400;
    status.mirror.bytesOnDisk = 1 << 20;
    status.hasIndexSettled = true;
    return status;
}

// Lists as the service publishes them while the first copies run: each one moves one machine's
// copy counter on. With `flipping`, every tenth list also has one machine out of reach or back.
std::vector<std::vector<MachineStatus>> progressLists(bool flipping) {
    std::vector<MachineStatus> list;
    for (int index = 0; index < machineCount; ++index) list.push_back(connectedMachine(index));
    std::vector<std::vector<MachineStatus>> lists;
    for (int step = 0; step < listCount; ++step) {
        auto& moving = list[static_cast<std::size_t>(step % machineCount)];
        moving.mirror.filesDone += 1;
        moving.mirror.bytesOnDisk += 4096;
        if (flipping && step % 10 == 0) {
            auto& flipped = list[static_cast<std::size_t>((step / 10) % machineCount)];
            flipped.state = flipped.state.kind == MachineState::Kind::connected ? MachineState::unreachable(Date{}, "timed out")
                                                                                 : MachineState::connected();
        }
        lists.push_back(list);
    }
    return lists;
}

// One view per computer drawing its badge: it follows the model's badges and counts its redraws,
// and those in which its own badge changed.
class BadgeView {
public:
    BadgeView(const MachinesModel& machines, MachineID machine) : machines_(machines), machine_(std::move(machine)) { render(); }
    int redraws = 0;
    int changed = 0;

private:
    void render() {
        withObservationTracking(
            [this] {
                std::optional<MachineBadge> now = machines_.badge(machine_);
                if (now != shown_) ++changed;
                shown_ = std::move(now);
            },
            [this] {
                ++redraws;
                render();
            });
    }
    const MachinesModel& machines_;
    MachineID machine_;
    std::optional<MachineBadge> shown_;
};

void applyBesideOneObservable(benchmark::State& state) {
    const auto lists = progressLists(state.range(0) != 0);
    MachinesModel machines;
    machines.apply(lists.back(), true);
    std::vector<std::unique_ptr<BadgeView>> views;
    for (const auto& status : lists.front()) views.push_back(std::make_unique<BadgeView>(machines, status.id()));
    for (auto& view : views) view->changed = 0;
    Observable<std::vector<MachineStatus>> one;
    QElapsedTimer timer;
    double applied = 0;
    double assigned = 0;
    std::size_t step = 0;
    for (auto _ : state) {
        const auto& list = lists[step++ % lists.size()];
        timer.start();
        machines.apply(list, true);
        const double applyTime = static_cast<double>(timer.nsecsElapsed());
        timer.start();
        one.set(list);
        const double assignTime = static_cast<double>(timer.nsecsElapsed());
        state.SetIterationTime(applyTime / 1e9);
        applied += applyTime;
        assigned += assignTime;
    }
    int redraws = 0;
    int changed = 0;
    for (const auto& view : views) {
        redraws += view->redraws;
        changed += view->changed;
    }
    const double iterations = static_cast<double>(state.iterations());
    state.counters["apply_us"] = applied / iterations / 1e3;
    state.counters["assign_us"] = assigned / iterations / 1e3;
    state.counters["ratio"] = assigned > 0 ? applied / assigned : 0;
    state.counters["badge_redraws_per_apply"] = redraws / iterations;
    state.counters["badge_changes_per_apply"] = changed / iterations;
    // Ten lists a second: the share of one second of the main thread the model takes.
    state.counters["main_thread_share_at_10Hz_percent"] = applied / iterations * 10 / 1e9 * 100;
}
BENCHMARK(applyBesideOneObservable)->Arg(0)->Arg(1)->ArgName("flipping")->UseManualTime()->Iterations(2000);

}  // namespace
