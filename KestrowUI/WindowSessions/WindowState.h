#pragma once

#include "KestrowBase/Bytes.h"
#include "KestrowModel/ExecutionID.h"
#include "KestrowModel/ProviderID.h"
#include "KestrowModel/SessionFilter.h"
#include "KestrowUI/Files/WorkspaceFiles.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kestrow {

// The saved record of one main window: JSON in one interface-state row of the store.
//
// Keys are the field names. Required: "recent" (array of strings) and "sidebarVisible"
// (boolean); every other key may be missing or null, which reads as absent. A value of the wrong
// type fails the whole record (a "files" record the files workspace does not read among them),
// except one "unended" entry without a "tab" text, with an execution that does not read, or with
// a held session that is not whole, and one "savedNothing" entry ({"tab", "provider", "folder"})
// that is not whole, which is dropped alone. Unknown keys are ignored. Absent
// values are left out when writing; null is never written.
struct WindowState {
    // What a tab's session was, kept so that its tab can stand for it before the computer
    // holding it answers: its agent ("provider", a provider's raw value) and its absolute
    // working folder ("folder"). Read back whole or not at all: both or neither, each valid.
    struct Held {
        ProviderID provider{};
        std::filesystem::path folder{};
        bool operator==(const Held&) const = default;
    };
    // A tab whose program is to be reattached at the next start.
    struct Unended {
        std::string tab;
        std::optional<ExecutionID> execution{};
        std::optional<Held> held{};
        // Its last turn ended while nobody looked, so it comes back marked unseen ("unread").
        bool unread = false;
        bool operator==(const Unended&) const = default;
    };
    // A tab of a session whose agent saved nothing and that the store may hold no row for (it
    // ended before writing anything): its session as the tab kept it, so that the tab comes back
    // as the session that saved nothing, as one the store lists does.
    struct SavedNothing {
        std::string tab;
        Held held{};
        bool operator==(const SavedNothing&) const = default;
    };
    struct ShellLayout {
        std::optional<WorkspaceFiles::Placement> placement{};
        std::optional<double> fraction{};
        bool operator==(const ShellLayout&) const = default;
    };
    struct Filters {
        bool showArchived = false;

        static Filters from(const SessionFilter& filter) { return Filters{filter.showArchived}; }
        SessionFilter applied(SessionFilter filter) const {
            filter.showArchived = showArchived;
            return filter;
        }
        bool operator==(const Filters&) const = default;
    };

    std::optional<std::string> openSession{};
    std::vector<std::string> recent{};
    bool sidebarVisible = true;
    std::optional<double> sidebarWidth{};
    std::optional<int> overviewCardSize{};
    std::optional<double> terminalFontSize{};
    std::optional<std::vector<std::string>> collapsedGroups{};
    std::optional<std::vector<std::string>> expandedGroups{};
    std::optional<Filters> filters{};
    std::optional<std::vector<std::string>> foreignViews{};
    std::optional<std::string> frame{};
    std::optional<WorkspaceFiles::SavedState> files{};
    std::optional<ShellLayout> shells{};
    std::optional<std::vector<std::string>> openEarlier{};
    std::optional<bool> earlierProjectsOpen{};
    std::optional<std::vector<Unended>> unended{};
    std::optional<std::vector<SavedNothing>> savedNothing{};
    // "used": raw `SessionKey` values of the window's tabs, the last used first, so that the tab a
    // close or a stop fronts after a start is the one the person came from.
    std::optional<std::vector<std::string>> used{};

    bool operator==(const WindowState&) const = default;

    Bytes encoded() const;
    std::string jsonText() const;
    // None for bytes that are no record (see above).
    static std::optional<WindowState> decoded(const Bytes& bytes);
    static std::optional<WindowState> fromJsonText(std::string_view text);
};

}  // namespace kestrow
