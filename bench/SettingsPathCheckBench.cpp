// The longest turn of the event loop while the look at a chosen agent program hangs for 5 s, as
// on a network mount that stopped answering, with the Agents pane shown and typed into all the
// while (goal: never over 16 ms); beside it the same rounds with a look that answers at once, so
// what the pane's own renders and paints cost stands apart from what the hang adds. Each round
// chooses another program and types for 6 s; a look that answered is made again at each render,
// a hanging one is not.
#include "KestrowModel/UserDefaults.h"
#include "KestrowUI/Base/AwaitableClock.h"
#include "KestrowUI/Settings/AgentSettingsView.h"
#include "KestrowUI/Settings/AppSettings.h"

#include "bench/MainThread.h"

#include <QLabel>
#include <QLineEdit>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>

namespace {

using namespace kestrow;
using namespace kestrow::bench;

constexpr int rounds = 2;
constexpr auto hang = std::chrono::seconds(5);
constexpr int roundMilliseconds = 6'000;

struct Looks {
    std::atomic<bool> hang{false};
    std::atomic<int> calls{0};
};

std::vector<double> longestTurns(AgentSettingsView& pane, AppSettings& settings, Looks& looks, bool hangs,
                                 const std::filesystem::path& home) {
    looks.hang = hangs;
    // A key typed every 50 ms into the arguments field: each one renders the pane.
    QLineEdit* field = pane.argumentsField(ProviderID::claude);
    QTimer typing;
    typing.setInterval(50);
    QObject::connect(&typing, &QTimer::timeout,
                     [field] { field->setText(field->text().size() > 40 ? "--" : field->text() + "x"); });
    std::vector<double> longest;
    for (int round = 0; round < rounds; ++round) {
        const int before = looks.calls.load();
        EventLoopStall stall;
        stall.start();
        typing.start();
        settings.setExecutable(home / ((hangs ? "stalled-" : "answered-") + std::to_string(round)), ProviderID::codex);
        QElapsedTimer elapsed;
        elapsed.start();
        waitUntil([&] { return elapsed.elapsed() >= roundMilliseconds; }, roundMilliseconds + 1'000);
        typing.stop();
        longest.push_back(stall.stop());
        std::printf("%s round %d: %d looks\n", hangs ? "hanging" : "answering", round, looks.calls.load() - before);
        if (pane.startFromWarning(ProviderID::codex)->isHidden() == hangs) {
            throw std::runtime_error("the warning does not say what the look found");
        }
    }
    return longest;
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    BenchFolder home("settings-path-check-bench");
    auto settings = std::make_shared<AppSettings>(std::make_shared<InMemoryUserDefaults>(), home.path().string());
    TimerAwaitableClock clock;
    auto looks = std::make_shared<Looks>();
    AgentSettingsView::Models models{settings, {}, &clock, home.path().string()};
    models.programCheck = [looks](const std::filesystem::path&) {
        ++looks->calls;
        if (looks->hang) std::this_thread::sleep_for(hang);
        return !looks->hang;
    };
    AgentSettingsView pane(std::move(models));
    PaintCount painted(&pane);
    pane.show();
    if (!waitUntil([&] { return painted.paints > 0; }, 10'000)) throw std::runtime_error("the Agents pane never painted");

    const std::vector<double> answered = longestTurns(pane, *settings, *looks, false, home.path());
    const std::vector<double> hanging = longestTurns(pane, *settings, *looks, true, home.path());
    std::printf("longest event-loop turn while a %llds look hangs: largest %.2f ms, median %.2f ms (goal %.0f ms: %s)\n",
                static_cast<long long>(hang.count()), largest(hanging), median(hanging), frameMilliseconds,
                verdict(largest(hanging) <= frameMilliseconds));
    std::printf("the same with a look that answers at once: largest %.2f ms, median %.2f ms; %d rounds of %d ms each\n",
                largest(answered), median(answered), rounds, roundMilliseconds);
    return 0;
}
