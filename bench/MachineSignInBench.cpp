// The longest turn of the main thread's event loop while a computer is added from the add sheet
// as a person adds it, against the test machine (sshd on 127.0.0.1, a key with a passphrase;
// needs root and the account scripts/setup makes): its test up to ssh's question, the sign-in
// (its sheet and terminal opened, the passphrase typed, the test going on to its end) and its
// removal (goal: none over 16 ms). Beside them, in the same run: an idle event loop watched as
// long, and a bare dialog holding a bare terminal view made and shown until it first paints.
#include "KestrowUI/Terminal/KestrowTerminalView.h"

#include "bench/MainThread.h"
#include "tests/KestrowUI/Machines/MachineAddingOverSSH.h"

#include <QApplication>
#include <QDialog>
#include <QVBoxLayout>

#include <cstdio>
#include <memory>
#include <vector>

namespace {

using namespace kestrow;
using namespace kestrow::bench;
using namespace std::chrono_literals;
namespace fixture = kestrow::testing;

constexpr int rounds = 7;

double milliseconds(std::chrono::nanoseconds duration) { return std::chrono::duration<double, std::milli>(duration).count(); }

// The event loop left to itself for that long.
double idleLongestTurn(std::chrono::milliseconds during) {
    fixture::MainThreadStall stall;
    const auto until = std::chrono::steady_clock::now() + during;
    fixture::turnUntil([&] { return std::chrono::steady_clock::now() >= until; }, during + 1s);
    return double(stall.longest().count());
}

// A dialog with nothing in it but a terminal view, made and shown until the view first paints.
double bareTerminalDialogLongestTurn() {
    fixture::MainThreadStall stall;
    auto dialog = std::make_unique<QDialog>();
    auto* layout = new QVBoxLayout(dialog.get());
    auto* view = new KestrowTerminalView(dialog.get());
    layout->addWidget(view);
    PaintCount painted(view);
    dialog->resize(640, 420);
    dialog->show();
    if (!fixture::turnUntil([&] { return painted.paints > 0; }, 10s)) throw std::runtime_error("the terminal view never painted");
    dialog.reset();
    QApplication::processEvents();
    return double(stall.longest().count());
}

struct Series {
    std::vector<double> testing, signingIn, removing, idle, bareTerminal;
};

void print(const char* what, const std::vector<double>& values, bool held) {
    std::printf("  %-44s median %5.1f ms, largest %5.1f ms%s\n", what, median(values), largest(values),
                held ? (largest(values) <= frameMilliseconds ? "  (goal 16 ms: met)" : "  (goal 16 ms: NOT met)") : "");
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    if (auto why = fixture::TestMachine::unavailable()) {
        std::printf("the test machine is not available: %s\n", why->c_str());
        return 1;
    }
    fixture::TestMachine machine({.passphrase = "secret"});
    fixture::IndexerWorld world{false};
    const auto service = fixture::serviceFor(machine, world);
    service->start();
    const auto machines = std::make_shared<MachinesModel>(service);
    machines->start();

    Series series;
    // The first round is left out: it loads what any window's first dialog and terminal need
    // (fonts, style, code paged in) once for the process.
    for (int round = 0; round <= rounds; ++round) {
        fixture::Turns turns;
        const auto started = std::chrono::steady_clock::now();
        if (auto failure = fixture::addAndRemove(machines, world.database, turns)) {
            std::printf("round %d: %s\n", round, failure->c_str());
            return 1;
        }
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
        const double idle = idleLongestTurn(took);
        const double bare = bareTerminalDialogLongestTurn();
        std::printf("round %d (%.0f ms): test %lld ms, sign-in %lld ms, removal %lld ms; idle %.0f ms, bare terminal dialog %.0f ms%s\n",
                    round, milliseconds(took), static_cast<long long>(turns.testing.count()),
                    static_cast<long long>(turns.signingIn.count()), static_cast<long long>(turns.removing.count()), idle, bare,
                    round == 0 ? " (left out)" : "");
        if (round == 0) continue;
        series.testing.push_back(double(turns.testing.count()));
        series.signingIn.push_back(double(turns.signingIn.count()));
        series.removing.push_back(double(turns.removing.count()));
        series.idle.push_back(idle);
        series.bareTerminal.push_back(bare);
    }
    std::printf("longest turn of the event loop over %d rounds:\n", rounds);
    print("test (up to ssh's question)", series.testing, true);
    print("sign-in (sheet, terminal, passphrase, test)", series.signingIn, true);
    print("removal", series.removing, true);
    print("anchor: idle event loop, as long as a round", series.idle, false);
    print("anchor: bare dialog with a bare terminal view", series.bareTerminal, false);
    return 0;
}
