#pragma once

#include "KestrowModel/ExecutionID.h"
#include "KestrowModel/TerminalTheme.h"
#include "KestrowUI/Base/AwaitableClock.h"
#include "KestrowUI/Terminal/OptionAsMeta.h"
#include "KestrowUI/Terminal/ProgramColourQueue.h"
#include "KestrowUI/Terminal/ProgramCopies.h"
#include "KestrowUI/Terminal/TerminalAppearance.h"
#include "KestrowUI/Terminal/TerminalOutputPump.h"

#include <QColor>
#include <QFont>
#include <QPointer>

#include <memory>
#include <optional>
#include <unordered_map>

class QClipboard;

namespace kestrow {

class ExecutionIO;
class KestrowTerminalView;
class TerminalConnection;
class TerminalView;

// One terminal view per running program: built at the first ask, painted with a theme, joined
// to the execution's io by a connection, and fed by a pump of its output, until discarded. It
// carries the settings every terminal shares (font size, which Alt keys are Meta, whether
// programs may copy) and installs once per process the key and wheel filter that gives
// terminals their special keys and tmux history scrolling. Main thread.
class TerminalViewRegistry final {
public:
    static constexpr double minimumFontSize = 8;
    static constexpr double maximumFontSize = 32;
    static double defaultFontSize();
    // The most output one turn of the event loop joins for a view (a single larger read still
    // goes in whole): what piled up while the view was busy goes in at once, in a few
    // milliseconds of the emulator's time, instead of one turn for each small read.
    static constexpr std::size_t outputJoinLimit = 128 * 1024;

    TerminalViewRegistry(QClipboard* clipboard, AwaitableClock& clock);
    ~TerminalViewRegistry();
    TerminalViewRegistry(const TerminalViewRegistry&) = delete;
    TerminalViewRegistry& operator=(const TerminalViewRegistry&) = delete;

    double fontSize() const { return fontSize_; }
    void setFontSize(double size);
    OptionAsMeta optionAsMeta() const { return optionAsMeta_; }
    void setOptionAsMeta(OptionAsMeta value);
    bool programsMayCopy() const { return *programsMayCopy_; }
    void setProgramsMayCopy(bool may) { *programsMayCopy_ = may; }
    ProgramCopies& programCopies() { return *programCopies_; }
    const TerminalTheme& defaultTheme() const { return defaultTheme_; }
    // The theme of views made from now on without one of their own.
    void setDefaultTheme(TerminalTheme theme) { defaultTheme_ = std::move(theme); }

    KestrowTerminalView* view(const ExecutionID& id, std::shared_ptr<ExecutionIO> io, const std::optional<TerminalTheme>& theme,
                              bool shell);
    KestrowTerminalView* existingView(const ExecutionID& id) const;
    std::optional<TerminalTheme> theme(const std::optional<ExecutionID>& id) const;
    void apply(const TerminalTheme& theme, const ExecutionID& id);
    TerminalAppearance terminalAppearance(const std::optional<ExecutionID>& id, const TerminalTheme& theme) const;
    bool paste(const std::string& text, const ExecutionID& id);
    // The view's own scrollback and the history tmux keeps of its program.
    void clearScrollback(const ExecutionID& id);
    void discard(const ExecutionID& id);
    std::size_t liveViewCount() const { return views_.size(); }
    std::shared_ptr<TerminalConnection> connection(const ExecutionID& id) const;
    // The views' colours on their way to tmux; dropped when the application quits.
    ProgramColourQueue& programColours() { return *programColours_; }

    static void install(const TerminalTheme& theme, TerminalView& view);
    static QFont terminalFont(double size);

private:
    static void installEventFilter();
    // For a program tmux hosts: the view's colours, for tmux to tell it when it asks.
    void tellColours(const ExecutionID& id, const std::shared_ptr<ExecutionIO>& io, const TerminalTheme& theme);

    double fontSize_ = defaultFontSize();
    OptionAsMeta optionAsMeta_ = OptionAsMeta::left;
    std::shared_ptr<bool> programsMayCopy_ = std::make_shared<bool>(true);
    std::shared_ptr<ProgramCopies> programCopies_;
    TerminalTheme defaultTheme_ = TerminalTheme::kestrowDark();
    QClipboard* clipboard_;
    AwaitableClock& clock_;

    std::unordered_map<ExecutionID, QPointer<KestrowTerminalView>> views_;
    std::unordered_map<ExecutionID, TerminalTheme> themes_;
    std::unordered_map<ExecutionID, std::shared_ptr<TerminalOutputPump>> pumps_;
    std::unordered_map<ExecutionID, std::shared_ptr<TerminalConnection>> connections_;
    std::shared_ptr<ProgramColourQueue> programColours_ = ProgramColourQueue::make();
};

}  // namespace kestrow
