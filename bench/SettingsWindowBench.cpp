// The settings window asked for (made and shown) until its General pane first paints, beside a
// bare dialog of five empty tabs made and shown until its first tab paints, in the same round
// (goals: within 100 ms, and within 3 times the bare dialog). Each round makes both afresh, and
// the bare dialog once more at the settings window's size.
#include "KestrowModel/UserDefaults.h"
#include "KestrowUI/Base/AwaitableClock.h"
#include "KestrowUI/Settings/AppSettings.h"
#include "KestrowUI/Settings/SettingsWindow.h"

#include "bench/MainThread.h"

#include <QDialog>
#include <QTabWidget>
#include <QVBoxLayout>

#include <cstdio>
#include <memory>

namespace {

using namespace kestrow;
using namespace kestrow::bench;

constexpr int rounds = 15;

// Sized, the bare dialog is drawn over the settings window's area: what painting that much
// window and tab frame costs whatever the panes hold.
double bareDialogToFirstPaint(QSize size = {}) {
    QElapsedTimer timer;
    timer.start();
    QDialog dialog;
    if (size.isValid()) dialog.setFixedSize(size);
    auto* layout = new QVBoxLayout(&dialog);
    auto* tabs = new QTabWidget(&dialog);
    for (const char* title : {"General", "Agents", "Remote Computers", "Claude App", "Themes"}) tabs->addTab(new QWidget(tabs), title);
    layout->addWidget(tabs);
    PaintCount first(tabs->widget(0));
    dialog.show();
    if (!waitUntil([&] { return first.paints > 0; }, 10'000)) throw std::runtime_error("the bare dialog never painted");
    return timer.nsecsElapsed() / 1e6;
}

double settingsToFirstPaint(const std::string& home, QSize* windowSize = nullptr) {
    // What start-up has made by the time a person asks for the settings.
    auto settings = std::make_shared<AppSettings>(std::make_shared<InMemoryUserDefaults>(), home);
    TimerAwaitableClock clock;
    SettingsWindow::Models models{settings, [] { return std::optional<AgentAvailability>{}; }, [] { return std::shared_ptr<ThemeModel>{}; },
                                  &clock, home, [] { return std::shared_ptr<PhoneConsole>{}; }};
    QElapsedTimer timer;
    timer.start();
    SettingsWindow window(std::move(models));
    PaintCount general(window.tabs()->widget(0));
    window.present();
    if (!waitUntil([&] { return general.paints > 0; }, 10'000)) throw std::runtime_error("the General pane never painted");
    const double elapsed = timer.nsecsElapsed() / 1e6;
    if (windowSize) *windowSize = window.size();
    window.close();
    return elapsed;
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    BenchFolder home("settings-bench");
    // The first of each is left out: it loads the style, fonts and plug-ins once for the process.
    QSize windowSize;
    bareDialogToFirstPaint();
    settingsToFirstPaint(home.path().string(), &windowSize);
    bareDialogToFirstPaint(windowSize);
    std::vector<double> bare;
    std::vector<double> bareAtSize;
    std::vector<double> shown;
    for (int round = 0; round < rounds; ++round) {
        bare.push_back(bareDialogToFirstPaint());
        bareAtSize.push_back(bareDialogToFirstPaint(windowSize));
        shown.push_back(settingsToFirstPaint(home.path().string()));
        QApplication::processEvents();
    }
    const double settingsMedian = median(shown);
    const double bareMedian = median(bare);
    const double ratio = bareMedian > 0 ? settingsMedian / bareMedian : 0;
    std::printf("settings to the first paint of General: median %.2f ms, largest %.2f ms (goal 100 ms: %s)\n", settingsMedian,
                largest(shown), verdict(settingsMedian <= 100));
    std::printf("bare dialog of five empty tabs to its first paint: median %.2f ms\n", bareMedian);
    std::printf("ratio %.2f (goal 3: %s), %d rounds\n", ratio, verdict(ratio <= 3), rounds);
    const double atSizeMedian = median(bareAtSize);
    std::printf("the bare dialog at the settings window's size (%dx%d): median %.2f ms; the settings window takes %.2f times it\n",
                windowSize.width(), windowSize.height(), atSizeMedian, atSizeMedian > 0 ? settingsMedian / atSizeMedian : 0);
    return 0;
}
