#pragma once

#include "KestrowModel/SessionKey.h"

#include <QObject>
#include <QPointer>

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QKeyEvent;
class QWidget;

namespace kestrow {

// The keys typed into the window's front tab while it has no terminal to take them (the window
// is taking its sessions back, the session is being resumed or restarted): the holder widget
// has the keyboard meanwhile, and the keys wait here, in order, for that tab's terminal, which
// gets them as typed once it is there, before anything typed after. Keys typed while no tab is
// held for (or past the limit) are refused with a beep, never dropped unsaid. Main thread.
class TypedAheadKeys : public QObject {
public:
    // The most key events kept for one tab.
    static constexpr std::size_t limit = 4096;

    // `terminalOf` answers the terminal view that a held tab's keys go to now, none while it has
    // none; `holder` is the widget that takes the keyboard for the front tab meanwhile.
    TypedAheadKeys(QWidget& holder, std::function<QWidget*(const SessionKey&)> terminalOf);
    ~TypedAheadKeys() override;

    QWidget* holder() const { return holder_; }
    // The front tab whose keys are kept from now on. None is no tab in front: what was kept for
    // a held tab waits for it to come back (the window taking its sessions back moves the front
    // about), and a key typed meanwhile is refused; with no tab held, what is typed while
    // `frontToCome` (the window is still restoring its tabs) goes to the front tab that comes.
    // Keys kept for another tab are forgotten, said in the log: that tab has left the front
    // before it could take them.
    void holdFor(std::optional<SessionKey> key, bool frontToCome = false);
    // The tab in front takes no keys here (another tab, shown without a terminal coming): what
    // was kept for the held tab is forgotten, said in the log, and nothing is held for.
    void letGo();
    const std::optional<SessionKey>& heldFor() const { return key_; }
    // The held tab goes by another key now (a tab restored before its session was found, taken
    // over by that session): what was kept stays for it.
    void renameHeld(const SessionKey& key);
    // Hands what was kept to the held tab's terminal when it has one now; answers how many went.
    std::size_t deliver();
    // Hands what was kept to `widget`, in order (the window's next holder, once it is there).
    std::size_t handTo(QWidget& widget);
    std::size_t count() const { return kept_.size(); }
    // Whether keys typed now are kept (or handed on); while not, what was kept still waits for
    // the held tab's terminal, and a key typed is refused.
    void setTaking(bool taking) { taking_ = taking; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Takes one key typed into the holder: to the terminal after what was kept, kept, or refused.
    void take(const QKeyEvent& event);
    void forward(QWidget& terminal, QKeyEvent& event);

    QPointer<QWidget> holder_;
    std::function<QWidget*(const SessionKey&)> terminalOf_;
    // Forgets what was kept, said in the log.
    void forget();

    std::optional<SessionKey> key_;
    // No tab is in front: the held tab's keys wait for it to come back.
    bool awayFromFront_ = false;
    bool frontToCome_ = false;
    bool taking_ = true;
    std::vector<std::unique_ptr<QKeyEvent>> kept_;
    bool forwarding_ = false;
};

}  // namespace kestrow
