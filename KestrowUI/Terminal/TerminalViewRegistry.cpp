/*
 * Keeps the terminal view of each execution together with its connection, output pump and theme,
 * all under the same id. view() builds and wires these on first use, and discard takes them apart
 * again, the pump first so that output stops before its targets go. Changes of font size, Alt
 * setting and theme are passed on to the views that exist and remembered for later ones where they
 * apply to all. An event filter on the application sees keys and wheel turns ahead of the widgets
 * and decides what Alt means, what is refused and what scrolls the hosted history.
 */
#include "KestrowUI/Terminal/TerminalViewRegistry.h"

#include "KestrowCore/Hosting/ExecutionIO.h"
#include "KestrowModel/Log.h"
#include "KestrowUI/Terminal/HostedScroll.h"
#include "KestrowUI/Terminal/KestrowTerminalView.h"
#include "KestrowUI/Terminal/TerminalConnection.h"

#include <QApplication>
#include <QFontDatabase>
#include <QKeyEvent>
#include <QWheelEvent>

#include <cmath>

namespace kestrow {

namespace {

QColor srgb(const ThemeColor& color) {
    return QColor(color.red, color.green, color.blue);
}

// A discarded view that a window still shows is deleted once the window lets go of it: the
// window hands its views back to the registry, which no longer holds this one.
class DeleteWhenReleased final : public QObject {
public:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // A move to another parent leaves the view alive. The deletion is deferred because the
        // view is in the middle of receiving this very event.
        if (event->type() == QEvent::ParentChange && !watched->parent()) watched->deleteLater();
        return false;
    }
};

// A wheel event can be addressed to a widget inside the terminal, so the search climbs through the
// parents. An object that is not a widget yields null at once.
KestrowTerminalView* terminalAround(QObject* object) {
    for (auto* widget = qobject_cast<QWidget*>(object); widget; widget = widget->parentWidget()) {
        if (auto* view = dynamic_cast<KestrowTerminalView*>(widget)) return view;
    }
    return nullptr;
}

// X keysyms of the two Alt keys and of AltGr, which sits where the right Alt is.
constexpr quint32 leftAltKeysym = 0xFFE9;
constexpr quint32 rightAltKeysym = 0xFFEA;
constexpr quint32 altGrKeysym = 0xFE03;
// Their evdev key codes plus 8, for platforms that give no keysym.
constexpr quint32 leftAltScanCode = 64;
constexpr quint32 rightAltScanCode = 108;

// Gives terminals their special keys and the wheel of tmux history: Alt as Meta with the left
// and right keys told apart, refused input, Return with modifiers for hosted agents, and the
// hosted scroll. Installed once on the application; looks only at the terminal an event is for.
class TerminalEventFilter final : public QObject {
public:
    bool eventFilter(QObject* watched, QEvent* event) override {
        switch (event->type()) {
            case QEvent::KeyPress:
            case QEvent::KeyRelease: return key(watched, static_cast<QKeyEvent*>(event));
            case QEvent::Wheel: return wheel(watched, static_cast<QWheelEvent*>(event));
            case QEvent::ApplicationDeactivate:
                // While another application is active the release of Alt goes there, and a flag
                // left set would make later keys look like Alt keys.
                leftAlt_ = rightAlt_ = false;
                return false;
            default: return false;
        }
    }

private:
    // Tracks which Alt is down from presses and releases, as Qt's modifiers do not tell the sides
    // apart. The scan code counts just when the keysym is zero.
    void noteAlt(QKeyEvent* event) {
        const bool pressed = event->type() == QEvent::KeyPress;
        const quint32 keysym = event->nativeVirtualKey();
        const quint32 scanCode = event->nativeScanCode();
        if (keysym == leftAltKeysym || (keysym == 0 && scanCode == leftAltScanCode)) leftAlt_ = pressed;
        if (keysym == rightAltKeysym || keysym == altGrKeysym || (keysym == 0 && scanCode == rightAltScanCode)) {
            rightAlt_ = pressed;
        }
        // The Alt keys themselves are left out of this check: their own event may come without the
        // modifier and would otherwise clear the flag set just above.
        if (!event->modifiers().testFlag(Qt::AltModifier) && event->key() != Qt::Key_Alt && event->key() != Qt::Key_AltGr) {
            leftAlt_ = rightAlt_ = false;  // a release we never saw
        }
    }

    bool key(QObject* watched, QKeyEvent* event) {
        auto* view = dynamic_cast<KestrowTerminalView*>(watched);
        // Comes before the test for a terminal, so an Alt pressed while another widget has the
        // focus is known when the focus moves to a terminal.
        noteAlt(event);
        if (!view || event->type() != QEvent::KeyPress) return false;
        const auto modifiers = event->modifiers();
        // Chords with Meta or with Ctrl+Shift pass even when the view refuses input.
        // Ctrl+Shift+Return is not among them: it is a key for the program, so a refusing view
        // beeps at it.
        const bool applicationChord =
            modifiers.testFlag(Qt::MetaModifier) ||
            (modifiers.testFlag(Qt::ControlModifier) && modifiers.testFlag(Qt::ShiftModifier) && event->key() != Qt::Key_Return &&
             event->key() != Qt::Key_Enter);
        if (view->refusesInput() && !applicationChord) {
            QApplication::beep();
            // Consumes the press, so the view never handles it. The refusal comes before the
            // paging below, so a refusing view does not page by Shift+Page Up either.
            return true;
        }
        // Shift with Page Up and Page Down pages through tmux's history, as other terminals page
        // through their own; the program never sees them.
        const bool paging = (modifiers & ~Qt::KeypadModifier) == Qt::ShiftModifier &&
                            (event->key() == Qt::Key_PageUp || event->key() == Qt::Key_PageDown);
        // The keypad flag was masked out above, so the page keys of the keypad count too. In a
        // view that is not hosted the key goes on to the view itself.
        if (paging && view->isHosted && view->hostedScroll) {
            // One line stays in sight from page to page: 24 rows move by 23. A view of a single
            // row still moves by one.
            const int page = std::max(1, view->rows() - 1);
            auto scroll = view->hostedScroll;
            scroll->scrollLines(event->key() == Qt::Key_PageUp ? page : -page);
            return true;
        }
        const bool altDown = modifiers.testFlag(Qt::AltModifier);
        // An Alt held since before we could see which: the left one, the usual.
        const bool left = leftAlt_ || (altDown && !leftAlt_ && !rightAlt_);
        // Each side is asked for separately: with both held and just the left one chosen as Meta,
        // the answer is yes. The event must carry the Alt modifier as well; a noted flag is not
        // enough.
        const bool meta = altDown && ((left && includesLeft(view->optionAsMetaKeys)) ||
                                      (rightAlt_ && includesRight(view->optionAsMetaKeys)));
        // Set on each press before the view receives it, because the view reads the setting while
        // it handles the key.
        view->setOptionAsMeta(meta);
        // Once the program has turned on keyboard enhancement flags, Return goes on to the view
        // like other keys. The same happens when returnBytes has nothing for this key and its
        // modifiers.
        if (view->isHosted && view->encodesModifiedReturn && view->keyboardEnhancementFlags() == 0) {
            if (auto bytes = KestrowTerminalView::returnBytes(event->key(), modifiers, meta)) {
                view->send(*bytes);
                // Without this the view would handle the Return as well and the program would get
                // it twice.
                return true;
            }
        }
        return false;
    }

    // For a hosted terminal the scroll object decides whether the event is consumed; other
    // terminals receive it as usual.
    bool wheel(QObject* watched, QWheelEvent* event) {
        auto* view = terminalAround(watched);
        if (!view || !view->isHosted || !view->hostedScroll) return false;
        // Keep the scroll alive while it works, even if the view lets it go.
        auto scroll = view->hostedScroll;
        return scroll->handle(event);
    }

    bool leftAlt_ = false;
    bool rightAlt_ = false;
};

}  // namespace

// Read from the application's font at the first call and kept, so a later change of that font has
// no effect. A font sized in pixels reports -1 points, hence the fallback to 10.
double TerminalViewRegistry::defaultFontSize() {
    static const double size = [] {
        const QFont font = QApplication::font();
        return font.pointSizeF() > 0 ? font.pointSizeF() : 10.0;
    }();
    return size;
}

QFont TerminalViewRegistry::terminalFont(double size) {
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPointSizeF(size);
    font.setWeight(QFont::Normal);
    return font;
}

TerminalViewRegistry::TerminalViewRegistry(QClipboard* clipboard, AwaitableClock& clock)
    : programCopies_(std::make_shared<ProgramCopies>(clock)), clipboard_(clipboard), clock_(clock) {
    installEventFilter();
}

// Stops the sources before their targets: pumps, then connections, then views. A view with a
// parent is left to that parent, which deletes it as its child; deleting the others here directly
// needs no further turn of the event loop.
TerminalViewRegistry::~TerminalViewRegistry() {
    programColours_->drop();
    for (auto& [id, pump] : pumps_) pump->stop();
    for (auto& [id, connection] : connections_) connection->finish();
    for (auto& [id, view] : views_) {
        if (view && !view->parent()) delete view.data();
    }
}

void TerminalViewRegistry::installEventFilter() {
    static bool installed = false;
    // Without an application nothing is installed and the flag stays false, so a registry made
    // later can still do it. A second filter would handle each key twice.
    if (installed || !qApp) return;
    installed = true;
    auto* filter = new TerminalEventFilter;
    filter->setParent(qApp);  // kept for the application's life
    qApp->installEventFilter(filter);
}

void TerminalViewRegistry::setFontSize(double size) {
    // Whole sizes only: 12.4 becomes 12, and if that is already the size no view has to rebuild
    // its fonts and grid.
    const double rounded = std::clamp(std::round(size), minimumFontSize, maximumFontSize);
    if (rounded == fontSize_) return;
    fontSize_ = rounded;
    const QFont font = terminalFont(fontSize_);
    for (auto& [id, view] : views_) {
        if (view) view->setTerminalFont(font);
    }
}

void TerminalViewRegistry::setOptionAsMeta(OptionAsMeta value) {
    if (value == optionAsMeta_) return;
    optionAsMeta_ = value;
    for (auto& [id, view] : views_) {
        // An entry can outlast its view, so the pointer is checked here as in the other loops.
        // Views made later take the stored value in view().
        if (view) view->optionAsMetaKeys = value;
    }
}

// Answers the view already kept for the id, in which case io, theme and shell are ignored. If
// there is none, or it has been deleted meanwhile, a new set is built and replaces the old
// entries. For that, io must not be null.
KestrowTerminalView* TerminalViewRegistry::view(const ExecutionID& id, std::shared_ptr<ExecutionIO> io,
                                                const std::optional<TerminalTheme>& theme, bool shell) {
    if (auto found = views_.find(id); found != views_.end() && found->second) return found->second.data();

    auto* view = new KestrowTerminalView;
    view->encodesModifiedReturn = !shell;
    view->setTerminalFont(terminalFont(fontSize_));
    view->optionAsMetaKeys = optionAsMeta_;
    const TerminalTheme painted = theme.value_or(defaultTheme_);
    themes_.insert_or_assign(id, painted);
    install(painted, *view);

    view->isHosted = io->historyIsHosted();
    // Has to exist before the connection below, which is given it; for a view that is not hosted
    // the pointer stays as the view set it up.
    if (view->isHosted) view->hostedScroll = std::make_shared<HostedScroll>(io, view, clock_);

    // The connection is shared and may outlive the registry. Through weak pointers its callbacks
    // then find nothing: copying is denied and no copy is noted.
    std::weak_ptr<bool> mayCopy = programsMayCopy_;
    std::weak_ptr<ProgramCopies> copies = programCopies_;
    auto connection = TerminalConnection::make(
        io, view->hostedScroll, clipboard_, clock_,
        [mayCopy] {
            auto alive = mayCopy.lock();
            return alive && *alive;
        },
        [copies, id](int characters) {
            if (auto alive = copies.lock()) alive->note(id, characters);
        });
    // The view keeps the connection weakly; the entry in connections_ is what holds it after this
    // method returns.
    view->setDelegate(connection);
    connection->attach(*view);
    tellColours(id, io, painted);
    views_.insert_or_assign(id, view);
    connections_.insert_or_assign(id, connection);

    std::weak_ptr<TerminalConnection> answered = connection;
    // Started last, so the first output finds the view, its delegate and the map entries in place.
    // The callback is weak too and does not keep a discarded connection alive.
    pumps_.insert_or_assign(id, TerminalOutputPump::start(io, QPointer<KestrowTerminalView>(view), id, outputJoinLimit, [answered] {
                                if (auto alive = answered.lock()) alive->outputArrived();
                            }));
    return view;
}

// Null stands both for an unknown id and for a view that has been deleted since.
KestrowTerminalView* TerminalViewRegistry::existingView(const ExecutionID& id) const {
    const auto found = views_.find(id);
    return found == views_.end() ? nullptr : found->second.data();
}

std::optional<TerminalTheme> TerminalViewRegistry::theme(const std::optional<ExecutionID>& id) const {
    if (!id) return std::nullopt;
    const auto found = themes_.find(*id);
    if (found == themes_.end()) return std::nullopt;
    return found->second;
}

// Without a view the theme is not even stored.
void TerminalViewRegistry::apply(const TerminalTheme& theme, const ExecutionID& id) {
    auto* view = existingView(id);
    if (!view) return;
    const auto previous = themes_.find(id);
    const bool same = previous != themes_.end() && previous->second.paintsTheSameAs(theme);
    // Stored before the early return, so theme() answers the new one even when it paints like the
    // old; the view is then not repainted and the program not told.
    themes_.insert_or_assign(id, theme);
    if (same) return;
    install(theme, *view);
    if (auto connection = connections_.find(id); connection != connections_.end()) {
        tellColours(id, connection->second->io(), theme);
    }
}

void TerminalViewRegistry::tellColours(const ExecutionID& id, const std::shared_ptr<ExecutionIO>& io,
                                       const TerminalTheme& theme) {
    // Programs that are not hosted are not told through this path.
    if (!io->historyIsHosted()) return;
    programColours_->tell(id, {io, theme.foreground, theme.background});
}

void TerminalViewRegistry::install(const TerminalTheme& theme, TerminalView& view) {
    std::array<TerminalRgb16, 16> palette{};
    for (std::size_t index = 0; index < palette.size(); ++index) {
        const ThemeColor color = theme.ansiColor(index);
        // Multiplying by 257 repeats the byte in both halves, so the range is filled exactly: 255
        // becomes 65535 and 0x80 becomes 0x8080.
        palette[index] = TerminalRgb16{static_cast<std::uint16_t>(color.red * 257),
                                       static_cast<std::uint16_t>(color.green * 257),
                                       static_cast<std::uint16_t>(color.blue * 257)};
    }
    view.setAnsiPalette(palette);
    view.setNativeForegroundColor(srgb(theme.foreground));
    view.setNativeBackgroundColor(srgb(theme.background));
    // A theme without a cursor colour uses its text colour, and the character under the cursor
    // takes the background, which keeps it readable.
    view.setCaretColor(srgb(theme.cursor.value_or(theme.foreground)));
    view.setCaretTextColor(srgb(theme.background));
    const ThemeColor selection = theme.selection();
    view.setSelectedTextBackgroundColor(srgb(selection));
    // Picks the text by the brightness of the selection: a white one, with luminance 1, gets black
    // text, and one at 0.45 or below gets white.
    view.setSelectedTextColor(srgb(selection.relativeLuminance() > 0.45 ? ThemeColor::black : ThemeColor::white));
}

TerminalAppearance TerminalViewRegistry::terminalAppearance(const std::optional<ExecutionID>& id,
                                                            const TerminalTheme& theme) const {
    const QFont font = terminalFont(fontSize_);
    // An existing view's own colours win over the theme passed in, which serves for an id with no
    // view yet or for no id at all.
    if (auto* view = id ? existingView(*id) : nullptr) {
        return {view->nativeBackgroundColor(), view->nativeForegroundColor(), font};
    }
    return {srgb(theme.background), srgb(theme.foreground), font};
}

// False means there was no view to take the text. It goes the same way as the user's paste, so the
// delegate may deliver it.
bool TerminalViewRegistry::paste(const std::string& text, const ExecutionID& id) {
    auto* view = existingView(id);
    if (!view) return false;
    view->pasteText(text);
    return true;
}

void TerminalViewRegistry::clearScrollback(const ExecutionID& id) {
    auto* view = existingView(id);
    if (!view) return;
    view->clearScrollback();
    // A hosted program's history is tmux's: Shift+Page Up would show it all again.
    if (auto found = connections_.find(id); found != connections_.end()) found->second->clearHistory();
}

std::shared_ptr<TerminalConnection> TerminalViewRegistry::connection(const ExecutionID& id) const {
    const auto found = connections_.find(id);
    return found == connections_.end() ? nullptr : found->second;
}

// Parts that do not exist are skipped, so an unknown id or a second call does no harm.
void TerminalViewRegistry::discard(const ExecutionID& id) {
    if (auto found = pumps_.find(id); found != pumps_.end()) {
        // First of all, so that no more output is passed on while the connection and the view are
        // taken down.
        found->second->stop();
        pumps_.erase(found);
    }
    programColours_->forget(id);
    if (auto found = connections_.find(id); found != connections_.end()) {
        // Finished explicitly, since connection() hands out shared pointers and erasing the entry
        // may not be the end of the object.
        found->second->finish();
        connections_.erase(found);
    }
    if (auto found = views_.find(id); found != views_.end()) {
        // A view no window holds goes with its execution; a shown one stays with its window
        // until the window lets go of it.
        if (KestrowTerminalView* view = found->second.data()) {
            if (!view->parent()) {
                // Deferred, so that a discard set off by one of the view's own events can still
                // return into it.
                view->deleteLater();
            } else {
                auto* release = new DeleteWhenReleased;
                release->setParent(view);  // goes with the view
                view->installEventFilter(release);
            }
        }
        // From here on view() builds a new one for this id, even while a window still shows the
        // old.
        views_.erase(found);
    }
    themes_.erase(id);
}

}  // namespace kestrow
