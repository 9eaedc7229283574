#include "KestrowUI/Settings/SettingsWindow.h"

#include "KestrowUI/Base/ObservedRender.h"
#include "KestrowUI/Machines/MachinesPaneModel.h"
#include "KestrowUI/Machines/MachinesSettingsView.h"
#include "KestrowUI/Settings/AgentSettingsView.h"
#include "KestrowUI/Settings/GeneralSettingsView.h"
#include "KestrowUI/Settings/PaneTabs.h"
#include "KestrowUI/Settings/PhoneSettingsView.h"
#include "KestrowUI/Settings/SettingsPaneParts.h"
#include "KestrowUI/Themes/ThemeModel.h"
#include "KestrowUI/Themes/ThemeSettingsView.h"

#include <QEvent>
#include <QLabel>
#include <QProgressBar>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedLayout>
#include <QTabBar>
#include <QTabWidget>
#include <QVBoxLayout>

#include <utility>

namespace kestrow {

namespace {

constexpr QSize widePane{760, 560};

// The size a pane asks for: a width, and a height or none (-1) to follow its content.
const char* const paneSizeProperty = "paneSize";

QWidget* sized(QWidget* pane, QSize size) {
    pane->setProperty(paneSizeProperty, size);
    return pane;
}

// A pane that only says why there is nothing to set yet.
QWidget* sentencePane(const QString& sentence, QWidget* parent) {
    auto* pane = new QWidget(parent);
    auto* layout = new QVBoxLayout(pane);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->addWidget(SettingsPaneParts::notYetText(sentence, pane));
    layout->addStretch(1);
    return pane;
}

QWidget* themesPlaceholder(QWidget* parent) {
    auto* pane = new QWidget(parent);
    pane->setObjectName("themesPlaceholder");
    auto* layout = new QVBoxLayout(pane);
    layout->addStretch(1);
    auto* busy = new QProgressBar(pane);
    busy->setRange(0, 0);
    busy->setMaximumWidth(200);
    layout->addWidget(busy, 0, Qt::AlignHCenter);
    layout->addWidget(new QLabel("Opening your sessions…", pane), 0, Qt::AlignHCenter);
    layout->addStretch(1);
    return pane;
}

}  // namespace

SettingsWindow::SettingsWindow(Models models, QWidget* parent) : QDialog(parent), models_(std::move(models)) {
    setObjectName("settingsWindow");
    setWindowTitle("Moorwick Settings");
    setModal(false);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    tabs_ = new PaneTabs(this);
    layout->addWidget(tabs_);

    addPage("General", {GeneralSettingsView::width, -1},
            [this](QWidget* page) { return new GeneralSettingsView(models_.settings, page, models_.clock); });
    addPage("Agents", {AgentSettingsView::width, -1}, [this](QWidget* page) {
        return new AgentSettingsView({models_.settings, models_.availability, models_.clock, models_.home}, page);
    });
    addPage("Remote Computers", widePane, [this](QWidget* page) { return remoteComputersPane(page); });
    addPage("Claude App", {PhoneSettingsView::width, -1}, [this](QWidget* page) {
        return new PhoneSettingsView(models_.settings, models_.home, models_.phone ? models_.phone() : nullptr, page);
    });
    addPage("Themes", widePane, [this](QWidget* page) { return themesTab(page); });
    // The titles go in once every tab is there: the tab bar lays all its tabs out again, each
    // title measured, for every tab added; a title set while it is hidden waits for its show.
    for (std::size_t i = 0; i < pages_.size(); ++i) tabs_->setTabText(int(i), pages_[i].title);

    makePane(0);
    connect(tabs_, &QTabWidget::currentChanged, this, [this](int index) {
        makePane(index);
        fitToPane();
    });
    fitToPane();
}

// The panes go first: the Themes pane holds the theme model by reference.
SettingsWindow::~SettingsWindow() { delete tabs_; }

// A page is an empty holder until its tab is first shown. Its pane is made as the page shows,
// before the tab widget moves the keyboard focus onto it, or on the change of tab while the
// window is hidden.
void SettingsWindow::addPage(const char* title, QSize size, std::function<QWidget*(QWidget* page)> make) {
    auto* page = sized(new QWidget(tabs_), size);
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    page->installEventFilter(this);
    pages_.push_back({title, page, std::move(make), nullptr});
    tabs_->addTab(page, QString());
}

void SettingsWindow::makePane(int index) {
    if (index < 0 || std::size_t(index) >= pages_.size()) return;
    Page& page = pages_[std::size_t(index)];
    if (page.pane) return;
    page.pane = std::exchange(page.make, nullptr)(page.page);
    page.page->layout()->addWidget(page.pane);
    page.pane->installEventFilter(this);
    // A pane made before its page shows comes up with it, laid out once at its size: shown now,
    // it would be laid out at a child's default size first.
    if (page.page->isVisible()) page.pane->show();
}

QWidget* SettingsWindow::remoteComputersPane(QWidget* page) {
    std::shared_ptr<MachinesModel> machines = models_.machines ? models_.machines() : nullptr;
    if (!machines || !models_.timers) return sentencePane(remoteComputersNotYet, page);
    auto pane = MachinesPaneModel::make(std::move(machines), {models_.sessionName, models_.runningPhrase});
    return new MachinesSettingsView(std::move(pane), models_.timers, page);
}

QWidget* SettingsWindow::themesTab(QWidget* page) {
    auto* themes = new QWidget(page);
    themes->setObjectName("themesTab");
    themesPane_ = new QStackedLayout(themes);
    themesPane_->setContentsMargins(0, 0, 0, 0);
    themesPane_->addWidget(themesPlaceholder(themes));
    new ObservedRender(themes, [this] { followThemes(); });
    return themes;
}

std::vector<std::string> SettingsWindow::tabTitles() const {
    std::vector<std::string> titles;
    for (int i = 0; i < tabs_->count(); ++i) titles.push_back(tabs_->tabText(i).toStdString());
    return titles;
}

void SettingsWindow::present() {
    show();
    raise();
    activateWindow();
}

void SettingsWindow::followThemes() {
    if (hostedThemes_ || !models_.themes) return;
    hostedThemes_ = models_.themes();
    if (!hostedThemes_) return;
    auto* view = new ThemeSettingsView(*hostedThemes_, themesPane_->parentWidget());
    view->setObjectName("themeSettings");
    themesPane_->addWidget(view);
    themesPane_->setCurrentWidget(view);
}

// A page about to show makes its pane. A pane whose rows came or went asks for its layout again:
// the window fits it anew.
bool SettingsWindow::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Show) {
        for (std::size_t i = 0; i < pages_.size(); ++i) {
            if (pages_[i].page == watched) makePane(int(i));
        }
    } else if (event->type() == QEvent::LayoutRequest && !fitting_) {
        const int shown = tabs_->currentIndex();
        if (shown >= 0 && watched == pages_[std::size_t(shown)].pane) {
            fitting_ = true;
            fitToPane();
            fitting_ = false;
        }
    }
    return QDialog::eventFilter(watched, event);
}

// The window takes the size of the pane shown: the other panes ask for nothing meanwhile. A pane
// taller than the screen leaves room for (a large text size does that to the General pane) is
// shown in a scroll area at the screen's height, so nothing of it is out of reach.
void SettingsWindow::fitToPane() {
    QWidget* shown = tabs_->currentWidget();
    for (int i = 0; i < tabs_->count(); ++i) {
        QWidget* page = tabs_->widget(i);
        if (page == shown) continue;
        page->setMinimumSize(0, 0);
        page->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
        page->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    }
    if (!shown) return;
    Page& page = pages_[std::size_t(tabs_->currentIndex())];
    QWidget* content = page.pane && page.scroll ? page.pane : shown;
    const QSize asked = shown->property(paneSizeProperty).toSize();
    int width = asked.width() > 0 ? asked.width() : content->sizeHint().width();
    int height = asked.height();
    if (height <= 0) height = content->hasHeightForWidth() ? content->heightForWidth(width) : content->sizeHint().height();
    // Panes of a set size scroll their own lists; a pane that follows its content scrolls whole.
    if (const int room = roomForPage(); page.pane && asked.height() <= 0 && height > room) {
        QScrollArea* scroll = scrolled(page);
        page.pane->setFixedSize(width, height);
        width += scroll->verticalScrollBar()->sizeHint().width();
        height = room;
    } else if (page.scroll) {
        page.pane->setFixedSize(width, height);
    }
    shown->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    shown->setFixedSize(width, height);
    // The window's margins are none: the tab widget fills it.
    setFixedSize(static_cast<PaneTabs*>(tabs_)->around({width, height}));
}

// The height the screen leaves a page: its available height less the tab bar and what a window
// manager draws around the window.
int SettingsWindow::roomForPage() const {
    const QScreen* shownOn = screen();
    if (!shownOn) return QWIDGETSIZE_MAX;
    constexpr int windowFrame = 48;
    const int tabBar = static_cast<PaneTabs*>(tabs_)->around({0, 0}).height();
    return std::max(200, shownOn->availableGeometry().height() - windowFrame - tabBar);
}

// Moves a page's pane into a scroll area the first time it is taller than the screen.
QScrollArea* SettingsWindow::scrolled(Page& page) {
    if (page.scroll) return page.scroll;
    page.scroll = new QScrollArea(page.page);
    page.scroll->setFrameShape(QFrame::NoFrame);
    page.scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    page.scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    page.scroll->setWidgetResizable(false);
    page.page->layout()->removeWidget(page.pane);
    page.scroll->setWidget(page.pane);
    page.page->layout()->addWidget(page.scroll);
    page.pane->show();
    if (page.page->isVisible()) page.scroll->show();
    return page.scroll;
}

}  // namespace kestrow
