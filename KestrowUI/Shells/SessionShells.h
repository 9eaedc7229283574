#pragma once

#include "KestrowModel/Execution.h"
#include "KestrowModel/SessionKey.h"
#include "KestrowModel/TerminalTheme.h"
#include "KestrowUI/Base/Observable.h"

#include <functional>
#include <map>
#include <vector>

namespace kestrow {

// The shell terminals open beside sessions, under each session's key. Main thread only.
class SessionShells {
public:
    struct Shell {
        Execution execution;
        bool operator==(const Shell&) const = default;
    };

    Observable<std::map<SessionKey, std::vector<Shell>>> shells;

    // Asked for the theme of a session's shells.
    std::function<TerminalTheme(const SessionKey&)> theme;
    // Called when a session's last shell is gone.
    std::function<void(const SessionKey&)> onEmptied;

    bool hasShells(const SessionKey& key) const;
    void add(const SessionKey& key, Shell shell);
    // Removes a shell; the session's last one going calls onEmptied.
    void remove(const SessionKey& key, const ExecutionID& shell);
    // The shells of `from` join those of `to`.
    void move(const SessionKey& from, const SessionKey& to);
    // Re-applies each session's theme to its shells' terminals (none are drawn by this type).
    void applyThemes();
};

}  // namespace kestrow
