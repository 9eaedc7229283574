// The settings window asked for (made and shown) until its General pane first paints, beside a
// bare dialog of five empty tabs made and shown until its first tab paints, in the same round
// (goals: within 100 ms, and within 3 times the bare dialog). Each round makes both afresh, and
// the bare dialog once more at the settings window's size. With a folder as its argument it
// saves each pane as the window shows it there instead, to compare a change pixel for pixel, and
// General once more with the update controls a running application shows. It tells the first
// opening of each in the process too; a window made beforehand and shown for the first time (the
// application makes its window once start-up has drawn the first list, so every Settings… shows
// a made window); the bare dialog holding General's content in stock
// widgets, which any window showing that content pays; and beside the times the main thread's
// processor time for the same spans: a time also holds waits, for a processor on a loaded
// machine and, in the bare dialog, for the raster thread pool stroking its tab frame.
#include "KestrowModel/UserDefaults.h"
#include "KestrowUI/Base/AwaitableClock.h"
#include "KestrowUI/Settings/AppSettings.h"
#include "KestrowUI/Settings/SettingsWindow.h"
#include "KestrowUI/Updates/AppUpdates.h"

#include "bench/MainThread.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QDialog>
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QPixmap>
#include <QTabWidget>
#include <QVBoxLayout>

#include <cstdio>
#include <memory>
#include <utility>

namespace {

using namespace kestrow;
using namespace kestrow::bench;

// The time from a start, and the main thread's processor time since it.
struct Span {
    QElapsedTimer timer;
    double processorStart = mainThreadMilliseconds();
    Span() { timer.start(); }
    std::pair<double, double> taken() const { return {timer.nsecsElapsed() / 1e6, mainThreadMilliseconds() - processorStart}; }
};

// More rounds (KESTROW_SETTINGS_BENCH_ROUNDS) give a profiler enough of them to see.
int roundsAsked() {
    const int asked = qEnvironmentVariableIntValue("KESTROW_SETTINGS_BENCH_ROUNDS");
    return asked > 0 ? asked : 15;
}

// Sized, the bare dialog is drawn over the settings window's area: what painting that much
// window and tab frame costs whatever the panes hold.
std::pair<double, double> bareDialogToFirstPaint(QSize size = {}) {
    const Span span;
    QDialog dialog;
    if (size.isValid()) dialog.setFixedSize(size);
    auto* layout = new QVBoxLayout(&dialog);
    auto* tabs = new QTabWidget(&dialog);
    for (const char* title : {"General", "Agents", "Remote Computers", "Claude App", "Themes"}) tabs->addTab(new QWidget(tabs), title);
    layout->addWidget(tabs);
    PaintCount first(tabs->widget(0));
    dialog.show();
    if (!waitUntil([&] { return first.paints > 0; }, 10'000)) throw std::runtime_error("the bare dialog never painted");
    return span.taken();
}

// What the General pane shows, widget by widget, as stock widgets would show it: its texts, its
// buttons and its lines, none of them tied to a setting.
struct PaneContent {
    enum class Kind { label, radio, check, push, line };
    struct Part {
        Kind kind;
        QString text;
        QFont font;
        QPalette palette;
        bool wraps = false;
        bool checked = false;
    };
    std::vector<Part> parts;
    int width = 0;
};

PaneContent contentOf(QWidget* pane) {
    PaneContent content;
    content.width = pane->width();
    for (QWidget* widget : pane->findChildren<QWidget*>()) {
        if (!widget->isVisibleTo(pane)) continue;
        PaneContent::Part part{PaneContent::Kind::label, {}, widget->font(), widget->palette()};
        if (auto* label = qobject_cast<QLabel*>(widget)) {
            part.text = label->text();
            part.wraps = label->wordWrap();
        } else if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
            part.kind = qobject_cast<QRadioButton*>(button)  ? PaneContent::Kind::radio
                        : qobject_cast<QCheckBox*>(button) ? PaneContent::Kind::check
                                                           : PaneContent::Kind::push;
            part.text = button->text();
            part.checked = button->isChecked();
        } else if (auto* frame = qobject_cast<QFrame*>(widget); frame && frame->frameShape() == QFrame::HLine) {
            part.kind = PaneContent::Kind::line;
        } else {
            continue;
        }
        content.parts.push_back(std::move(part));
    }
    return content;
}

QWidget* stockPane(const PaneContent& content, QWidget* parent) {
    auto* pane = new QWidget(parent);
    pane->setFixedWidth(content.width);
    auto* layout = new QVBoxLayout(pane);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(4);
    for (const PaneContent::Part& part : content.parts) {
        QWidget* made = nullptr;
        switch (part.kind) {
        case PaneContent::Kind::label: {
            auto* label = new QLabel(part.text, pane);
            label->setTextFormat(Qt::PlainText);
            label->setWordWrap(part.wraps);
            made = label;
            break;
        }
        case PaneContent::Kind::radio: made = new QRadioButton(part.text, pane); break;
        case PaneContent::Kind::check: made = new QCheckBox(part.text, pane); break;
        case PaneContent::Kind::push: made = new QPushButton(part.text, pane); break;
        case PaneContent::Kind::line: {
            auto* line = new QFrame(pane);
            line->setFrameShape(QFrame::HLine);
            line->setFrameShadow(QFrame::Sunken);
            made = line;
            break;
        }
        }
        if (auto* button = qobject_cast<QAbstractButton*>(made)) button->setChecked(part.checked);
        made->setFont(part.font);
        made->setPalette(part.palette);
        layout->addWidget(made);
    }
    layout->addStretch(1);
    return pane;
}

// The floor for the settings window: the bare dialog of five tabs with the General pane's content
// in stock widgets in its first tab, until that tab paints.
std::pair<double, double> stockContentToFirstPaint(const PaneContent& content) {
    const Span span;
    QDialog dialog;
    auto* layout = new QVBoxLayout(&dialog);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* tabs = new QTabWidget(&dialog);
    tabs->addTab(stockPane(content, tabs), "General");
    for (const char* title : {"Agents", "Remote Computers", "Claude App", "Themes"}) tabs->addTab(new QWidget(tabs), title);
    layout->addWidget(tabs);
    PaintCount first(tabs->widget(0));
    dialog.show();
    if (!waitUntil([&] { return first.paints > 0; }, 10'000)) throw std::runtime_error("the stock dialog never painted");
    return span.taken();
}

std::pair<double, double> settingsToFirstPaint(const std::string& home, QSize* windowSize = nullptr) {
    // What start-up has made by the time a person asks for the settings.
    auto settings = std::make_shared<AppSettings>(std::make_shared<InMemoryUserDefaults>(), home);
    TimerAwaitableClock clock;
    SettingsWindow::Models models{settings, [] { return std::optional<AgentAvailability>{}; }, [] { return std::shared_ptr<ThemeModel>{}; },
                                  &clock, home, [] { return std::shared_ptr<PhoneConsole>{}; }};
    const Span span;
    SettingsWindow window(std::move(models));
    PaintCount general(window.tabs()->widget(0));
    window.present();
    if (!waitUntil([&] { return general.paints > 0; }, 10'000)) throw std::runtime_error("the General pane never painted");
    const auto elapsed = span.taken();
    if (windowSize) *windowSize = window.size();
    window.close();
    return elapsed;
}

// A second Settings… in the application shows the window it made the first time: the kept
// window closed and asked for again, until General paints.
std::pair<double, double> keptSettingsToFirstPaint(SettingsWindow& window) {
    window.close();
    QApplication::processEvents();
    PaintCount general(window.tabs()->widget(0));
    const Span span;
    window.present();
    if (!waitUntil([&] { return general.paints > 0; }, 10'000)) throw std::runtime_error("the kept General pane never painted");
    return span.taken();
}

// A window made beforehand and never shown yet, until General paints once asked for.
std::pair<double, double> madeBeforeToFirstPaint(const std::string& home) {
    auto settings = std::make_shared<AppSettings>(std::make_shared<InMemoryUserDefaults>(), home);
    TimerAwaitableClock clock;
    SettingsWindow window({settings, [] { return std::optional<AgentAvailability>{}; }, [] { return std::shared_ptr<ThemeModel>{}; },
                           &clock, home, [] { return std::shared_ptr<PhoneConsole>{}; }});
    for (int turn = 0; turn < 5; ++turn) QApplication::processEvents();
    PaintCount general(window.tabs()->widget(0));
    const Span span;
    window.present();
    if (!waitUntil([&] { return general.paints > 0; }, 10'000)) throw std::runtime_error("the General pane never painted");
    return span.taken();
}

// Each tab shown in turn, as the window draws it once the pane has settled.
void savePanes(const std::string& home, const QString& folder) {
    auto settings = std::make_shared<AppSettings>(std::make_shared<InMemoryUserDefaults>(), home);
    TimerAwaitableClock clock;
    SettingsWindow window({settings, [] { return std::optional<AgentAvailability>{}; }, [] { return std::shared_ptr<ThemeModel>{}; },
                           &clock, home, [] { return std::shared_ptr<PhoneConsole>{}; }});
    window.present();
    QDir().mkpath(folder);
    const auto save = [&](QWidget& shown, const QString& name) {
        for (int turn = 0; turn < 20; ++turn) QApplication::processEvents();
        if (!shown.grab().save(folder + "/" + name)) throw std::runtime_error("could not save " + name.toStdString());
    };
    for (int tab = 0; tab < window.tabs()->count(); ++tab) {
        window.tabs()->setCurrentIndex(tab);
        save(window, QString("pane-%1.png").arg(tab));
    }
    // The updater start-up makes for an installed copy, which the General pane shows the controls of.
    AppUpdates::Copy copy;
    copy.feed = "https://updates.example/feed.json";
    copy.version = "1.3";
    AppUpdates::share(std::make_shared<AppUpdates>(copy, AppUpdates::Availability{}, AppUpdates::Connection{}, AppUpdates::Keeping{}));
    {
        SettingsWindow withUpdates({settings, [] { return std::optional<AgentAvailability>{}; },
                                    [] { return std::shared_ptr<ThemeModel>{}; }, &clock, home,
                                    [] { return std::shared_ptr<PhoneConsole>{}; }});
        withUpdates.present();
        save(withUpdates, "pane-0-updates.png");
    }
    AppUpdates::share(nullptr);
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    BenchFolder home("settings-bench");
    if (argc > 1) {
        savePanes(home.path().string(), QString::fromLocal8Bit(argv[1]));
        return 0;
    }
    // The first of each is left out: it loads the style, fonts and plug-ins once for the process.
    QSize windowSize;
    const double firstBare = bareDialogToFirstPaint().first;
    const double firstShown = settingsToFirstPaint(home.path().string(), &windowSize).first;
    bareDialogToFirstPaint(windowSize);
    std::vector<double> bare;
    std::vector<double> bareAtSize;
    std::vector<double> shown;
    std::vector<double> bareProcessor;
    std::vector<double> shownProcessor;
    std::vector<double> kept;
    auto keptSettings = std::make_shared<AppSettings>(std::make_shared<InMemoryUserDefaults>(), home.path().string());
    TimerAwaitableClock keptClock;
    SettingsWindow keptWindow({keptSettings, [] { return std::optional<AgentAvailability>{}; },
                               [] { return std::shared_ptr<ThemeModel>{}; }, &keptClock, home.path().string(),
                               [] { return std::shared_ptr<PhoneConsole>{}; }});
    keptWindow.present();
    if (!waitUntil([&] { return keptWindow.isVisible(); }, 10'000)) throw std::runtime_error("the kept window never showed");
    const PaneContent general = contentOf(keptWindow.tabs()->widget(0));
    stockContentToFirstPaint(general);
    std::vector<double> stock;
    std::vector<double> before;
    const int rounds = roundsAsked();
    for (int round = 0; round < rounds; ++round) {
        const auto [bareTime, bareTaken] = bareDialogToFirstPaint();
        bare.push_back(bareTime);
        bareProcessor.push_back(bareTaken);
        bareAtSize.push_back(bareDialogToFirstPaint(windowSize).first);
        const auto [shownTime, shownTaken] = settingsToFirstPaint(home.path().string());
        shown.push_back(shownTime);
        shownProcessor.push_back(shownTaken);
        kept.push_back(keptSettingsToFirstPaint(keptWindow).first);
        stock.push_back(stockContentToFirstPaint(general).first);
        before.push_back(madeBeforeToFirstPaint(home.path().string()).first);
        QApplication::processEvents();
    }
    const double settingsMedian = median(shown);
    const double bareMedian = median(bare);
    const double ratio = bareMedian > 0 ? settingsMedian / bareMedian : 0;
    std::printf("the settings window made and shown in one go, to the first paint of General: median %.2f ms, largest %.2f "
                "ms (goal 100 ms: %s)\n",
                settingsMedian,
                largest(shown), verdict(settingsMedian <= 100));
    std::printf("bare dialog of five empty tabs to its first paint: median %.2f ms\n", bareMedian);
    std::printf("made and shown in one go: ratio %.2f, %d rounds\n", ratio, rounds);
    const double atSizeMedian = median(bareAtSize);
    std::printf("the bare dialog at the settings window's size (%dx%d): median %.2f ms; the settings window takes %.2f times it\n",
                windowSize.width(), windowSize.height(), atSizeMedian, atSizeMedian > 0 ? settingsMedian / atSizeMedian : 0);
    std::printf("the kept window asked for again (every Settings… after the first): median %.2f ms, %.2f times the bare dialog\n",
                median(kept), bareMedian > 0 ? median(kept) / bareMedian : 0);
    std::printf("the bare dialog with the General pane's content in stock widgets (%zu of them): median %.2f ms, %.2f times "
                "the bare dialog; the settings window takes %.2f times it\n",
                general.parts.size(), median(stock), bareMedian > 0 ? median(stock) / bareMedian : 0,
                median(stock) > 0 ? settingsMedian / median(stock) : 0);
    std::printf("a window made beforehand, shown for the first time (Settings… in the application): median %.2f ms, %.2f "
                "times the bare dialog (goal 3: %s)\n",
                median(before), bareMedian > 0 ? median(before) / bareMedian : 0,
                verdict(bareMedian > 0 && median(before) / bareMedian <= 3));
    const double shownTaken = median(shownProcessor);
    const double bareTaken = median(bareProcessor);
    std::printf("the first of each in the process, left out above: bare dialog %.2f ms, then the settings window %.2f ms\n",
                firstBare, firstShown);
    std::printf("main thread's processor time: settings median %.2f ms, bare dialog median %.2f ms, ratio %.2f\n", shownTaken,
                bareTaken, bareTaken > 0 ? shownTaken / bareTaken : 0);
    return 0;
}
