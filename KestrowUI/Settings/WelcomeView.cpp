/*
 * Draws the welcome as a pane or a sheet, and the small note shown with the session list. render()
 * gathers everything it draws from the host into one Facts value, compares it with the one last
 * built, and calls build() only when they differ. build() throws the old body away and makes a new
 * one, choosing rows and buttons by stage and by whether any agent is usable. The static functions
 * turn a presentation into titles, sentences and rows without touching a widget. Rows carry
 * Markdown text, whose links go back to the host.
 */
#include "KestrowUI/Settings/WelcomeView.h"
#include "KestrowUI/Base/PaintStyle.h"

#include "KestrowUI/Base/AgentSearchPath.h"
#include "KestrowUI/Base/ObservedRender.h"
#include "KestrowUI/Base/SettingsOpener.h"
#include "KestrowUI/Base/Utf8Text.h"
#include "KestrowUI/Common/EarlierNote.h"
#include "KestrowUI/Settings/WelcomeHost.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QUrl>
#include <QVBoxLayout>

namespace kestrow {

namespace {

// The symbols stand in for the system's symbol images, drawn from the text font.
constexpr const char* arrowLeft = "\u2190";
constexpr const char* sidebar = "\u25E7";
constexpr const char* play = "\u25B6";
constexpr const char* elsewhere = "\u2197";
constexpr const char* outlives = "\u221E";
constexpr const char* warning = "\u26A0";
constexpr const char* download = "\u2B07";
constexpr const char* gear = "\u2699";
constexpr const char* newFolder = "\u271A";
constexpr const char* signIn = "\u263A";
constexpr const char* phoneSymbol = "\u260E";
constexpr const char* server = "\u2630";

const QColor orange(255, 149, 0);
const QColor teal(48, 176, 199);

// foundRows() keeps a reference to this set, so it has to live as long as the program.
const std::set<ProviderID> everyProvider(allProviderIDs.begin(), allProviderIDs.end());

std::string name(ProviderID provider) { return std::string(displayName(provider)); }

// Every kind returns from the switch, which has no default, so compilers that warn about unhandled
// enumerators can point here when a kind is added. An installed agent without a reported version
// shows its name alone.
std::string agentGroup(ProviderID provider, const WelcomePresentation::Agent& agent) {
    using Kind = WelcomePresentation::Agent::Kind;
    switch (agent.kind) {
    case Kind::checking:
        return "Checking " + name(provider) + "\u2026";
    case Kind::updating:
        return "Updating " + name(provider) + "\u2026";
    case Kind::installed:
        return agent.text ? name(provider) + " " + *agent.text : name(provider);
    case Kind::unusable:
        return name(provider) + " doesn't start";
    case Kind::notFound:
        return name(provider) + " not found";
    }
    return name(provider);
}

WelcomeRow outlivesRow() {
    return {outlives, std::nullopt, "Sessions outlive the window",
            "What you start here keeps running when Moorwick quits, and is here when it opens again."};
}

// The format is passed explicitly because a QLabel otherwise guesses from the text whether it is
// rich text.
QLabel* wrapping(const QString& text, Qt::TextFormat format, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(format);
    label->setWordWrap(true);
    return label;
}

void dim(QWidget* widget) {
    QPalette palette = widget->palette();
    QColor ink = palette.color(QPalette::WindowText);
    // The alpha is set, not multiplied, so dimming a widget twice leaves it at 0.6.
    ink.setAlphaF(0.6f);
    palette.setColor(QPalette::WindowText, ink);
    widget->setPalette(palette);
}

// A caption line with its symbol: the notes under the welcome's content.
QWidget* note(const char* symbol, const std::string& text, QWidget* parent) {
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    auto* mark = new QLabel(QString::fromUtf8(symbol), row);
    mark->setAlignment(Qt::AlignTop);
    layout->addWidget(mark);
    auto* words = wrapping(q(text), Qt::PlainText, row);
    layout->addWidget(words, 1);
    // Font and palette are set on the row and reach both labels by Qt's inheritance, as neither
    // label sets its own.
    row->setFont(scaledFont(parent->font(), 0.85));
    dim(row);
    return row;
}

}  // namespace

QWidget* WelcomeRow::make(const WelcomeRow& row, const std::function<void(const QString&)>& openLink, QWidget* parent) {
    auto* widget = new QWidget(parent);
    widget->setObjectName("welcomeRow");
    widget->setAccessibleName(q(row.title));
    auto* layout = new QHBoxLayout(widget);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(14);
    auto* symbol = new QLabel(QString::fromUtf8(row.symbol.c_str()), widget);
    symbol->setFont(scaledFont(widget->font(), 1.45));
    symbol->setFixedWidth(32);
    symbol->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    QPalette tinted = symbol->palette();
    // Rows without a tint of their own take the palette's highlight colour. Only warnings and the
    // "Running elsewhere" row bring one.
    tinted.setColor(QPalette::WindowText, row.tint.value_or(widget->palette().color(QPalette::Highlight)));
    symbol->setPalette(tinted);
    layout->addWidget(symbol, 0, Qt::AlignTop);
    auto* words = new QVBoxLayout;
    words->setSpacing(3);
    auto* title = new QLabel(q(row.title), widget);
    title->setTextFormat(Qt::PlainText);
    title->setFont(scaledFont(widget->font(), 1.0, QFont::DemiBold));
    words->addWidget(title);
    // Markdown is needed here for the backticked commands and the install links. A row's text must
    // therefore be written as Markdown, while title and detail are shown literally.
    auto* text = wrapping(q(row.text), Qt::MarkdownText, widget);
    text->setObjectName("welcomeRowText");
    dim(text);
    // The function is copied into the slot because the label lives on after this call. The label
    // does not open links itself, so with an empty openLink a click does nothing.
    QObject::connect(text, &QLabel::linkActivated, text, [openLink](const QString& link) {
        if (openLink) openLink(link);
    });
    words->addWidget(text);
    if (row.detail) {
        // The detail holds the reason an agent gave for not starting. Plain text keeps any markup
        // characters in it as they are, and it can be selected with the mouse for copying.
        auto* detail = wrapping(q(*row.detail), Qt::PlainText, widget);
        detail->setTextInteractionFlags(Qt::TextSelectableByMouse);
        detail->setFont(scaledFont(widget->font(), 0.92));
        dim(detail);
        words->addWidget(detail);
    }
    layout->addLayout(words, 1);
    return widget;
}

std::string WelcomeView::title(const WelcomePresentation& presentation) {
    // The found title appears with the first session, even while the search goes on. Reading and
    // Empty share the other title.
    return std::holds_alternative<WelcomePresentation::Found>(presentation.stage) ? "Your sessions are already here"
                                                                                   : "Welcome to Moorwick";
}

bool WelcomeView::isReading(const WelcomePresentation& presentation) {
    if (std::holds_alternative<WelcomePresentation::Reading>(presentation.stage)) return true;
    const auto* found = std::get_if<WelcomePresentation::Found>(&presentation.stage);
    // Found counts as reading until its first pass has settled; build() puts the hourglass before
    // the subtitle for as long as this is true.
    return found && !found->isComplete;
}

std::string WelcomeView::subtitle(const WelcomePresentation& presentation) {
    if (std::holds_alternative<WelcomePresentation::Empty>(presentation.stage)) {
        return presentation.hasNoAgent() ? "Moorwick runs Claude Code or Codex, and found neither on this computer."
                                         : "A home for your Claude Code and Codex sessions.";
    }
    if (std::holds_alternative<WelcomePresentation::Reading>(presentation.stage)) {
        return "Looking for Claude Code and Codex sessions on this computer\u2026";
    }
    // Empty and Reading have returned above, so only Found is left. A further stage would need its
    // own branch before this line, or std::get throws. With 12 sessions in 3 folders and the pass
    // unfinished, the result is "12 sessions in 3 folders so far…".
    const auto& found = std::get<WelcomePresentation::Found>(presentation.stage);
    return presentation.countPhrase().value_or("") + (found.isComplete ? "" : " so far\u2026");
}

std::string WelcomeView::installLink(ProviderID provider) {
    // This is a Markdown link, so it works only in a row's text, not in its title or detail.
    return "[Install " + name(provider) + "](" + WelcomePresentation::installPage(provider) + ")";
}

std::vector<WelcomeRow> WelcomeView::foundRows(const WelcomePresentation& p, bool outlivesTheApp, bool pointsLeft) {
    // The exact command is quoted only when Claude sessions are listed; otherwise the sentence
    // stays general.
    const std::string terminal = p.listedProviders.contains(ProviderID::claude)
                                     ? "`claude --resume` in a terminal works as before."
                                     : "Resuming them in a terminal works as before.";
    // This falls back to every provider just as sourcesPhrase() does, so the verb below agrees
    // with the names printed before it. It is a reference, not a copy, and valid only while p is.
    const std::set<ProviderID>& resumable = p.listedProviders.empty() ? everyProvider : p.listedProviders;
    // "Claude Code saves…", "Claude Code and Codex save…".
    const std::string saves = resumable.size() == 1 ? " saves" : " save";
    std::vector<WelcomeRow> rows{
        {pointsLeft ? arrowLeft : sidebar, std::nullopt, "Your sessions, by folder",
         p.sourcesPhrase() + saves + " every conversation on this computer, and the list shows them by " +
             "the folder each one started in. Moorwick only reads them: " + terminal},
        {play, std::nullopt, "Pick up where you left off",
         "Click a session to read it. Resume opens it in " + WelcomePresentation::names(resumable, "or") +
             ", here in the window, and it " + "moves up to Open Sessions while it runs."},
        {elsewhere, teal, "Running elsewhere",
         "Teal means it's open in a terminal right now, outside Moorwick. Moorwick won't start a second copy of it."},
    };
    if (outlivesTheApp) rows.push_back(outlivesRow());
    const std::vector<ProviderID> unfound = p.unfoundProviders();
    if (!unfound.empty()) {
        // All providers not found share one row, so its words switch between singular and plural.
        // One gives "wasn't found" and "Its sessions", two give "weren't found" and "Their
        // sessions", with the two install links joined by "or".
        const bool many = unfound.size() > 1;
        std::string links;
        for (ProviderID provider : unfound) {
            if (!links.empty()) links += " or ";
            links += installLink(provider);
        }
        rows.push_back({warning, orange,
                        WelcomePresentation::names({unfound.begin(), unfound.end()}, "and") + " " +
                            (many ? "weren't" : "wasn't") + " found",
                        std::string(many ? "Their" : "Its") + " sessions can be read here, not resumed. " +
                            "Moorwick looks for " + (many ? "them " : "it ") + AgentSearchPath::where + ". " + links +
                            ", or, if " + (many ? "they are" : "it is") + " installed, " + AgentSearchPath::howToAdd(many) + "."});
    }
    // Each broken provider gets its own row, unlike those not found, because each has its own
    // reason to show.
    for (const auto& broken : p.brokenProviders()) {
        rows.push_back({warning, orange, name(broken.provider) + " doesn't start",
                        "It's installed, but it doesn't start, so its sessions can be read here, not resumed:",
                        broken.reason});
    }
    return rows;
}

std::vector<WelcomeRow> WelcomeView::noAgentRows(const WelcomePresentation& p) {
    std::vector<WelcomeRow> rows;
    // build() calls this only when hasNoAgent() holds, so an agent that is not unusable here is
    // one not found, and an install link fits it.
    for (ProviderID provider : allProviderIDs) {
        const auto& agent = p.agents.at(provider);
        if (agent.kind == WelcomePresentation::Agent::Kind::unusable) {
            rows.push_back({warning, orange, name(provider), "It's installed, but it doesn't start:", agent.text.value_or("")});
        } else {
            rows.push_back({download, std::nullopt, name(provider), installLink(provider) + ", then quit and reopen Moorwick."});
        }
    }
    rows.push_back({gear, std::nullopt, "Installed somewhere else?",
                    "Set where in Settings \u203a Agents. Moorwick looks where your login shell does."});
    return rows;
}

std::vector<WelcomeRow> WelcomeView::nothingYetRows(const WelcomePresentation& p, bool outlivesTheApp) {
    std::vector<WelcomeRow> rows{
        {newFolder, std::nullopt, "Start in a folder",
         "Pick a folder and an agent. Moorwick runs the real `claude` or `codex` in it, with your own settings and account."},
        {sidebar, std::nullopt, "Everything lands in the list",
         "Sessions you start here, or in a terminal, appear on the left, by folder."},
    };
    if (outlivesTheApp) rows.push_back(outlivesRow());
    // An agent still being checked does not count as installed; the row appears with a later build
    // once the check succeeds.
    if (p.agents.at(ProviderID::claude).isInstalled()) {
        rows.push_back({signIn, std::nullopt, "New to Claude Code?",
                        "It asks you to sign in and to trust the folder, in its own terminal."});
    }
    return rows;
}

std::string WelcomeView::agentsLine(const WelcomePresentation& p) {
    std::string line;
    for (ProviderID provider : allProviderIDs) {
        if (!line.empty()) line += " \u00B7 ";
        // A provider without an entry reads as checking, the same default the presentation's
        // constructor gives, so the line always names every provider.
        auto found = p.agents.find(provider);
        line += agentGroup(provider, found == p.agents.end() ? WelcomePresentation::Agent::checking() : found->second);
    }
    return line;
}

std::string WelcomeView::phoneNote(const std::string& consoleName) {
    return "Moorwick is in your Claude app as " + consoleName + ". Write \u201clist\u201d to it, on your phone or your computer, " +
           "to see and resume your sessions. Settings \u203a Claude App turns it off.";
}

WelcomeView::WelcomeView(std::shared_ptr<WelcomeHost> host, bool isSheet, QWidget* parent)
    : QWidget(parent), host_(std::move(host)), isSheet_(isSheet) {
    setObjectName("welcomeView");
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(this);
    // The page follows the width of the viewport, so the wrapped labels reflow and no horizontal
    // scroll bar is needed.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    outer->addWidget(scroll);
    auto* page = new QWidget(scroll);
    auto* centring = new QHBoxLayout(page);
    centring->setContentsMargins(40, 32, 40, 32);
    centring->addStretch(1);
    content_ = new QWidget(page);
    content_->setMaximumWidth(540);
    auto* holder = new QVBoxLayout(content_);
    holder->setContentsMargins(0, 0, 0, 0);
    // The stretches of 1, 100 and 1 give nearly all the width to the content until it reaches its
    // maximum of 540; beyond that the side stretches share the rest and keep it centred.
    centring->addWidget(content_, 100);
    centring->addStretch(1);
    scroll->setWidget(page);
    // render() adds to content_ and its layout, so both are in place before the renderer that
    // calls it is made.
    renderer_ = new ObservedRender(this, [this] { render(); });
}

// Looks only in the current body and matches the full title, including a trailing ellipsis. The
// result is null without a body or a match, and the pointer is good only until the next rebuild.
QPushButton* WelcomeView::button(const QString& title) const {
    if (!body_) return nullptr;
    for (auto* button : body_->findChildren<QPushButton*>()) {
        if (button->text() == title) return button;
    }
    return nullptr;
}

void WelcomeView::addButtons(const Facts& facts, QVBoxLayout* layout) {
    const WelcomePresentation& p = facts.presentation;
    auto* row = new QHBoxLayout;
    row->setSpacing(12);
    row->addStretch(1);
    const auto add = [&](const char* title, const char* help, std::function<void()> action) {
        auto* button = new QPushButton(QString::fromUtf8(title), body_);
        if (help) button->setToolTip(QString::fromUtf8(help));
        // The view is the connection's context, so the actions that capture this cannot run after
        // the view is gone.
        connect(button, &QPushButton::clicked, this, std::move(action));
        row->addWidget(button);
        return button;
    };
    const bool found = std::holds_alternative<WelcomePresentation::Found>(p.stage);
    // The sheet offers nothing but "Done", whatever the stage. The dismiss callback is looked up
    // at the click, so it may be set after the button was made.
    if (isSheet_) {
        add("Done", nullptr, [this] {
            if (dismiss) dismiss();
        })->setDefault(true);
    } else if (found) {
        if (const auto& target = facts.continueTarget) {
            // The session is copied into the action because facts belongs to render() and is gone
            // by the time of a click. Host and session are captured by value for the same reason.
            add("Resume Last Session", nullptr, [host = host_, session = *target] { host->resume(session); })
                ->setToolTip(q("The session you used last: \u201c" + target->displayName + "\u201d"));
        }
        // hasNoAgent() is false while an agent is still being checked, so the button is there
        // during the check and goes only when every agent turns out missing.
        if (!p.hasNoAgent()) add("New Session\u2026", "Ctrl+Shift+N", [host = host_] { host->showNewSession(); });
    } else if (p.hasNoAgent()) {
        // A set openSettings takes precedence over the application's own opener. If neither yields
        // an action, no button is added.
        if (auto open = openSettings ? openSettings : SettingsOpener::action()) {
            add("Open Settings\u2026", nullptr, std::move(open));
        }
    } else {
        add("Start Your First Session\u2026", "Ctrl+Shift+N", [host = host_] { host->showNewSession(); })
            ->setDefault(true);
    }
    row->addStretch(1);
    layout->addLayout(row);
}

void WelcomeView::render() {
    // The pane waits in the workspace for the whole run: once the welcome is not due it follows
    // only the welcome flags, not every change of the list.
    if (!isSheet_ && !host_->isWelcomeDue()) {
        dropBody();
        return;
    }
    // The last field, continueTarget, starts out empty and is filled below only for a pane with
    // sessions found; the sheet never shows that button. The arrow points left only for a pane
    // with the sidebar visible.
    Facts facts{host_->welcomePresentation(), host_->sessionsOutliveTheApp(), host_->isSidebarVisible() && !isSheet_,
                host_->phoneConsoleName(), host_->knowsMachines(), std::nullopt};
    const bool found = std::holds_alternative<WelcomePresentation::Found>(facts.presentation.stage);
    // With sessions found the list beside the pane is what a person looks at first: the pane's
    // wrapped text is laid out once the list has been drawn, not in that first frame (what the
    // pane showed before stays meanwhile).
    if (!isSheet_ && found && host_->waitsForList()) return;
    if (!isSheet_ && found) facts.continueTarget = host_->continueTarget();
    // Every list the store delivers is read here; a body is built only for what it changes.
    if (body_ && built_ == facts) return;
    build(facts);
}

void WelcomeView::dropBody() {
    // The remembered facts go together with the body, so the next render that gets as far as the
    // comparison builds anew even if nothing has changed meanwhile.
    built_.reset();
    if (!body_) return;
    // The old body may be running a button's action, so it goes at the next turn of the loop.
    body_->hide();
    body_->deleteLater();
    // Cleared at once although the widget still exists, so that button() does not search a body
    // that is on its way out.
    body_ = nullptr;
}

void WelcomeView::build(const Facts& facts) {
    const WelcomePresentation& p = facts.presentation;
    // This clears built_, so it has to come before the assignment below, and facts must not refer
    // to built_ itself.
    dropBody();
    built_ = facts;
    body_ = new QWidget(content_);
    content_->layout()->addWidget(body_);
    auto* layout = new QVBoxLayout(body_);
    layout->setSpacing(28);
    layout->setContentsMargins(0, 0, 0, 0);
    // This stretch and the one at the end centre the body vertically when the view is taller than
    // it.
    layout->addStretch(1);

    auto* header = new QVBoxLayout;
    header->setSpacing(10);
    auto* titleLabel = new QLabel(q(title(p)), body_);
    titleLabel->setObjectName("welcomeTitle");
    titleLabel->setFont(scaledFont(font(), 1.6, QFont::DemiBold));
    titleLabel->setAlignment(Qt::AlignHCenter);
    header->addWidget(titleLabel);
    auto* subtitleLabel = new QLabel(q((isReading(p) ? "\u231B " : "") + subtitle(p)), body_);
    subtitleLabel->setObjectName("welcomeSubtitle");
    subtitleLabel->setWordWrap(true);
    subtitleLabel->setAlignment(Qt::AlignHCenter);
    subtitleLabel->setFont(scaledFont(font(), 1.15));
    dim(subtitleLabel);
    header->addWidget(subtitleLabel);
    layout->addLayout(header);

    // The host is captured by value, since each row keeps its own copy of this function after
    // build() returns.
    const auto opener = [host = host_](const QString& link) { host->openLink(QUrl(link)); };
    const auto addRows = [&](const std::vector<WelcomeRow>& rows) {
        auto* block = new QVBoxLayout;
        block->setSpacing(18);
        for (const auto& row : rows) block->addWidget(WelcomeRow::make(row, opener, body_));
        layout->addLayout(block);
    };
    const bool isEmpty = std::holds_alternative<WelcomePresentation::Empty>(p.stage);
    // The Reading stage matches none of these branches: it shows the header and any notes, with no
    // rows and, in the pane, no buttons.
    if (std::holds_alternative<WelcomePresentation::Found>(p.stage)) {
        addRows(foundRows(p, facts.outlivesTheApp, facts.pointsLeft));
        if (!isSheet_) addButtons(facts, layout);
    } else if (isEmpty && p.hasNoAgent()) {
        addRows(noAgentRows(p));
        if (!isSheet_) addButtons(facts, layout);
    } else if (isEmpty) {
        addRows(nothingYetRows(p, facts.outlivesTheApp));
        if (!isSheet_) addButtons(facts, layout);
        // The agents' states are listed only here: with sessions found, warning rows report what
        // is wrong, and with no agent the rows themselves name each one.
        auto* agents = new QLabel(q(agentsLine(p)), body_);
        agents->setObjectName("welcomeAgents");
        agents->setTextFormat(Qt::PlainText);
        agents->setAlignment(Qt::AlignHCenter);
        agents->setFont(scaledFont(font(), 0.85));
        dim(agents);
        layout->addWidget(agents);
    }
    if (facts.phoneName) layout->addWidget(note(phoneSymbol, phoneNote(*facts.phoneName), body_));
    if (isSheet_ && facts.knowsMachines) layout->addWidget(note(server, machinesNote, body_));
    // The sheet's button comes last, below the notes, whereas the pane has its buttons directly
    // under the rows.
    if (isSheet_) addButtons(facts, layout);
    layout->addStretch(1);
    // Qt does not show a child added to a parent that is already visible, so a rebuild on screen
    // has to do it.
    if (isVisible()) body_->show();  // else it shows with the view
}

std::string WelcomeListNote::countLine(int rows, const std::string& sources, const QLocale& locale) {
    // Only the number follows the locale, so 1200 may read "1,200"; the words stay English and
    // sources is inserted as given.
    return locale.toString(rows).toStdString() + " " + sources + " session" + (rows == 1 ? "" : "s") + ", read where " +
           "they're saved. Nothing was copied, changed or started.";
}

WelcomeListNote::WelcomeListNote(QWidget* parent) : QWidget(parent) {
    setObjectName("welcomeListNote");
    auto* layout = new QVBoxLayout(this);
    // The margins come from EarlierNote, which also paints the card behind this widget, so the
    // text stays matched to its frame.
    layout->setContentsMargins(EarlierNote::cardMargins());
    layout->setSpacing(6);
    auto* heading = wrapping(QString::fromUtf8(title), Qt::PlainText, this);
    heading->setFont(scaledFont(font(), 0.95, QFont::DemiBold));
    layout->addWidget(heading);
    // Empty until setLines() is called.
    count_ = wrapping(QString(), Qt::PlainText, this);
    earlier_ = wrapping(QString::fromUtf8(earlierLine), Qt::PlainText, this);
    for (QLabel* line : {count_, earlier_}) {
        line->setFont(scaledFont(font(), 0.85));
        dim(line);
        layout->addWidget(line);
    }
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    gotIt_ = new QPushButton(QStringLiteral("Got it"), this);
    gotIt_->setFont(scaledFont(gotIt_->font(), 0.85));
    // The note does not hide itself. It only reports the click, and onDismiss is read at that
    // moment, so it can be set after construction.
    connect(gotIt_, &QPushButton::clicked, this, [this] {
        if (onDismiss) onDismiss();
    });
    row->addWidget(gotIt_);
    layout->addLayout(row);
}

void WelcomeListNote::setLines(const std::string& count, bool foldsSomething) {
    count_->setText(q(count));
    // The line about the Earlier fold is shown only when something is folded; when hidden it takes
    // no room in the layout.
    earlier_->setVisible(foldsSomething);
}

void WelcomeListNote::paintEvent(QPaintEvent*) { EarlierNote::paintCard(*this); }

}  // namespace kestrow
