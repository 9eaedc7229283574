/*
 * Gives the shells a lookup that goes from a session's key to its open tab and on to the theme
 * model, then sets up a render that applies the themes through that lookup.
 */
#include "KestrowUI/Shells/ShellThemes.h"

#include "KestrowUI/Base/ObservedRender.h"
#include "KestrowUI/Sessions/OpenSessions.h"
#include "KestrowUI/Shells/SessionShells.h"
#include "KestrowUI/Themes/ThemeModel.h"

#include <algorithm>

namespace kestrow {

void ShellThemes::follow(SessionShells& shells, std::shared_ptr<OpenSessions> openSessions,
                         std::shared_ptr<ThemeModel> themes, QObject* owner) {
    // The lookup is stored in the shells, so strong pointers there would keep both models alive
    // with them.
    std::weak_ptr<OpenSessions> weakSessions = openSessions;
    std::weak_ptr<ThemeModel> weakThemes = themes;
    // Copied before it is replaced; it answers again once the theme model is gone.
    const auto fallback = shells.theme;
    shells.theme = [weakSessions, weakThemes, fallback](const SessionKey& key) {
        auto models = weakThemes.lock();
        if (!models) return fallback ? fallback(key) : TerminalTheme::kestrowDark();
        SessionSummary summary{key};
        if (auto sessions = weakSessions.lock()) {
            const auto& tabs = sessions->sessions.get();
            auto tab = std::find_if(tabs.begin(), tabs.end(), [&](const SessionSummary& each) { return each.key == key; });
            if (tab != tabs.end()) summary = *tab;
        }
        return models->theme(summary);
    };
    // Applying the themes reads the library, the appearance and the tabs, so a change of any of
    // them applies them again.
    new ObservedRender(owner, [&shells] { shells.applyThemes(); });
}

}  // namespace kestrow
