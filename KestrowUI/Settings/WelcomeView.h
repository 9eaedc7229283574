#pragma once

#include "KestrowUI/Settings/WelcomePresentation.h"

#include <QColor>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace kestrow {

class ObservedRender;
class WelcomeHost;

// One explained item of the welcome: a symbol, a title, a text with links and code spans
// (Markdown) and an optional selectable detail.
struct WelcomeRow {
    std::string symbol;
    std::optional<QColor> tint{};
    std::string title;
    std::string text;
    std::optional<std::string> detail{};
    bool operator==(const WelcomeRow&) const = default;

    static QWidget* make(const WelcomeRow& row, const std::function<void(const QString&)>& openLink,
                         QWidget* parent);
};

// The welcome: what Moorwick found on this computer and how to begin. The pane form stands in
// the workspace while the welcome is due; the sheet form (`isSheet`) is shown on request and
// closes itself with Done. Everything it says is worked out by the static functions below from
// the window's welcome presentation, so that tests read it without a display.
class WelcomeView : public QWidget {
    Q_OBJECT

public:
    WelcomeView(std::shared_ptr<WelcomeHost> host, bool isSheet, QWidget* parent = nullptr);

    static std::string title(const WelcomePresentation& presentation);
    // The line under the title; whether a spinner goes before it is `isReading`.
    static std::string subtitle(const WelcomePresentation& presentation);
    static bool isReading(const WelcomePresentation& presentation);
    // The rows of the found block; `pointsLeft`: the list is beside the pane (an arrow points to it).
    static std::vector<WelcomeRow> foundRows(const WelcomePresentation& presentation, bool outlivesTheApp,
                                             bool pointsLeft);
    static std::vector<WelcomeRow> noAgentRows(const WelcomePresentation& presentation);
    static std::vector<WelcomeRow> nothingYetRows(const WelcomePresentation& presentation, bool outlivesTheApp);
    // "Claude Code 2.1.3 · Codex not found"; shown with the nothing-yet block.
    static std::string agentsLine(const WelcomePresentation& presentation);
    static std::string phoneNote(const std::string& name);
    static std::string installLink(ProviderID provider);
    static constexpr const char* machinesNote =
        "Sessions on remote computers are copied to this computer so that they can be listed.";

    // The sheet form's way to close itself.
    std::function<void()> dismiss;
    // Opens the application's settings; the pane's "Open Settings…" shows only when set.
    std::function<void()> openSettings;

    // The controls shown now, by their titles.
    QPushButton* button(const QString& title) const;

private:
    // Everything a body is built from, so that one is built again only when it changes.
    struct Facts {
        WelcomePresentation presentation;
        bool outlivesTheApp = false;
        bool pointsLeft = false;
        std::optional<std::string> phoneName;
        bool knowsMachines = false;
        // What "Resume Last Session" resumes (the pane's found stage only).
        std::optional<SessionSummary> continueTarget;
        bool operator==(const Facts&) const = default;
    };

    void render();
    void dropBody();
    void build(const Facts& facts);
    void addButtons(const Facts& facts, QVBoxLayout* layout);

    std::shared_ptr<WelcomeHost> host_;
    bool isSheet_;
    QWidget* content_ = nullptr;
    QWidget* body_ = nullptr;
    // What the body shown was built from.
    std::optional<Facts> built_;
    ObservedRender* renderer_ = nullptr;
};

// The welcome's note above the session list: how many sessions were found and that nothing was
// changed, with a "Got it" that hides it in every window for good.
class WelcomeListNote : public QWidget {
    Q_OBJECT

public:
    static constexpr const char* title = "Already on this computer";
    static constexpr const char* earlierLine =
        "Showing the last few days and conversations you came back to; the rest is under Earlier.";
    // "1,204 Claude Code and Codex sessions, read where they're saved. …"
    static std::string countLine(int rows, const std::string& sources, const QLocale& locale = QLocale());

    explicit WelcomeListNote(QWidget* parent = nullptr);
    // The count line, and the Earlier line when the list folds something.
    void setLines(const std::string& count, bool foldsSomething);

    QPushButton& gotIt() const { return *gotIt_; }
    QLabel& countLabel() const { return *count_; }
    QLabel& earlierLabel() const { return *earlier_; }
    std::function<void()> onDismiss;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QLabel* count_;
    QLabel* earlier_;
    QPushButton* gotIt_;
};

}  // namespace kestrow
