/*
 * Splits a session list into one group per project key and returns a flat list in which worktrees
 * follow their repository. group() first gives each row a place, then fills the buckets with
 * pointers to the rows, links children to parents, sorts siblings and emits depth first. The
 * working tables and the result live in one Grouping made for each call. keyOf() decides where a
 * session belongs, and savedID() reads such a key back from saved text.
 */
#include "KestrowUI/Common/ProjectGroup.h"

#include "KestrowModel/FilePathText.h"

#include <QCollator>
#include <QLocale>
#include <QString>
#include <QUrl>

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

namespace kestrow {

namespace {

// Names as a file browser sorts them; one per thread, as a collator sets itself up lazily on
// its first comparison and lists are grouped on the workers that read them.
const QCollator& nameCollator() {
    thread_local const QCollator collator = [] {
        // The C locale collates by code point, which ignores case and digits' values; names are
        // then compared as English does.
        QLocale locale = QLocale::system();
        if (locale.language() == QLocale::C) locale = QLocale(QLocale::English, QLocale::UnitedStates);
        QCollator made(locale);
        // By value, "item 2" comes before "item 10"; by character it would come after.
        made.setNumericMode(true);
        made.setCaseSensitivity(Qt::CaseInsensitive);
        return made;
    }();
    return collator;
}

// The working state of one group() call. The tables must be filled before sorting and emitting:
// precedes() reads `newest` and `projects`, and emitGroup() reads `parentOf`, `present` and
// `children` and empties `buckets`.
struct Grouping {
    std::vector<ProjectKey> order;
    std::unordered_map<ProjectKey, ProjectRef> projects;
    std::unordered_map<ProjectKey, ListedSessions> buckets;
    std::unordered_map<ProjectKey, ProjectKey> parentOf;
    std::unordered_set<ProjectKey> present;
    std::unordered_map<ProjectKey, Date> newest;
    std::unordered_map<ProjectKey, std::vector<ProjectKey>> children;
    std::unordered_map<ProjectKey, QString> names;
    std::unordered_set<ProjectKey> emitted;
    std::vector<ProjectGroup> result;

    // Caches the converted name, as a sort asks for it many times. precedes() holds two of these
    // references at once, which works because an unordered_map does not move its elements when it
    // grows.
    const QString& nameOf(const ProjectKey& key) {
        auto found = names.find(key);
        if (found != names.end()) return found->second;
        auto project = projects.find(key);
        const std::string name = project != projects.end() ? project->second.displayName() : FilePathText::name(key.path());
        return names.emplace(key, QString::fromStdString(name)).first->second;
    }

    // A group without any date counts as the oldest.
    Date newestOf(const ProjectKey& key) const {
        auto found = newest.find(key);
        return found == newest.end() ? Date::min() : found->second;
    }

    // Has to stay a strict ordering for the sort, so a key never precedes itself: with the
    // no-project key on both sides the first test answers false. Names that differ only in case
    // can tie, and then the path and at last the raw value decide.
    bool precedes(const ProjectKey& a, const ProjectKey& b) {
        static const ProjectKey none = ProjectGroup::noProjectID();
        if (a == none) return false;
        if (b == none) return true;
        const auto dateA = newestOf(a);
        const auto dateB = newestOf(b);
        if (dateA != dateB) return dateA > dateB;
        const int names = nameCollator().compare(nameOf(a), nameOf(b));
        if (names != 0) return names < 0;
        if (a.path() != b.path()) return a.path() < b.path();
        return a.rawValue() < b.rawValue();
    }

    void sortKeys(std::vector<ProjectKey>& keys) {
        std::stable_sort(keys.begin(), keys.end(),
                         [this](const ProjectKey& a, const ProjectKey& b) { return precedes(a, b); });
    }

    // Appends the key's group, then its children's, each followed by its own. The insert into
    // `emitted` makes a second visit do nothing, which also ends the recursion when parents form a
    // loop and keeps the moved-out bucket from being used twice.
    void emitGroup(const ProjectKey& key) {
        if (!emitted.insert(key).second) return;
        ProjectGroup group{key};
        auto project = projects.find(key);
        if (project != projects.end()) group.project = project->second;
        group.sessions = std::move(buckets[key]);
        auto parent = parentOf.find(key);
        // A parent that has no group is not named, so such a worktree is shown as an ordinary
        // project.
        if (parent != parentOf.end() && present.contains(parent->second)) group.worktreeOf = parent->second;
        result.push_back(std::move(group));
        auto kids = children.find(key);
        if (kids == children.end()) return;
        const auto list = kids->second;
        for (const auto& child : list) emitGroup(child);
    }
};

}  // namespace

ProjectKey ProjectGroup::noProjectID() { return ProjectKey(std::nullopt, "kestrow:no-project"); }

std::optional<ProjectKey> ProjectGroup::savedID(std::string_view text) {
    if (text == noProjectID().rawValue()) {
        return noProjectID();
    }
    if (text.starts_with("file:")) {
        QUrl url(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
        if (url.isValid() && url.isLocalFile()) {
            // Normalised the same way as keyOf() does for a local folder, so a saved group matches
            // its sessions. A "file:" text that fails the check above falls through to the
            // raw-value reading.
            return ProjectKey(std::nullopt, ProjectKey::canonical(url.toLocalFile().toStdString()));
        }
    }
    return ProjectKey::fromRawValue(text);
}

// Another machine's path has its own normalising function, and the machine goes into the key along
// with the path.
ProjectKey ProjectGroup::keyOf(const SessionSummary& session) {
    if (!session.project) return noProjectID();
    const auto& project = *session.project;
    if (!project.machine) return ProjectKey(std::nullopt, ProjectKey::canonical(project.path));
    return ProjectKey(project.machine, ProjectKey::canonicalOnAnotherMachine(project.path.string()));
}

namespace {

// A project as the rows hold it, before its key is made: rows of one folder hold the same texts,
// so the key (a normalised path) is made once per folder, not once per row.
struct FolderText {
    // Keeps a session without a project apart from one whose machine and path texts are both
    // empty.
    bool hasProject = false;
    std::string_view machine;
    std::string_view path;
    bool operator==(const FolderText&) const = default;
};

struct FolderTextHash {
    std::size_t operator()(const FolderText& text) const {
        const std::hash<std::string_view> hash;
        // The factor keeps equal machine and path texts from cancelling each other out in the XOR.
        return hash(text.path) ^ (hash(text.machine) * 31) ^ static_cast<std::size_t>(text.hasProject);
    }
};

// The path view points into the summary, so the result must not outlive the list it was read from.
FolderText folderTextOf(const SessionSummary& summary) {
    if (!summary.project) return {};
    const auto& project = *summary.project;
    return {true, project.machine ? std::string_view(project.machine->rawValue()) : std::string_view(),
            project.path.native()};
}

}  // namespace

std::vector<ProjectGroup> ProjectGroup::group(const SessionList& summaries) {
    Grouping g;
    // Each row's group, by its place in `g.order`; texts that name one folder differently
    // ("/a/b" and "/a/b/") meet at its key.
    std::unordered_map<FolderText, std::size_t, FolderTextHash> folders;
    // The index of each key in `g.order`. `counts` and `newest` grow in step with that vector, so
    // one index serves all three.
    std::unordered_map<ProjectKey, std::size_t> places;
    // Rows in /a, /b, /a get places 0, 1, 0, and the counts become 2 and 1.
    std::vector<std::size_t> placeOfRow;
    placeOfRow.reserve(summaries.size());
    std::vector<std::size_t> counts;
    std::vector<std::optional<Date>> newest;
    for (const auto& summary : summaries) {
        const auto text = folderTextOf(summary);
        auto folder = folders.find(text);
        if (folder == folders.end()) {
            auto key = keyOf(summary);
            auto [place, isNew] = places.try_emplace(key, g.order.size());
            if (isNew) {
                // The first session seen for a key supplies the group's project; later ones only
                // add rows and dates.
                if (summary.project) g.projects.emplace(key, *summary.project);
                g.order.push_back(std::move(key));
                counts.push_back(0);
                newest.emplace_back();
            }
            folder = folders.emplace(text, place->second).first;
        }
        const std::size_t place = folder->second;
        placeOfRow.push_back(place);
        ++counts[place];
        // A folder used lately comes up with its use, not only with its sessions' creation.
        for (const std::optional<Date> used : {summary.createdAt, std::optional<Date>(summary.lastActivityAt)}) {
            if (used && (!newest[place] || *used > *newest[place])) newest[place] = used;
        }
    }
    // Each group's rows, in the store's order: places in the shared list, not copies.
    std::vector<std::vector<const SessionSummary*>> rows(g.order.size());
    for (std::size_t place = 0; place < rows.size(); ++place) rows[place].reserve(counts[place]);
    for (std::size_t row = 0; row < summaries.size(); ++row) rows[placeOfRow[row]].push_back(&summaries.rows()[row]);
    for (std::size_t place = 0; place < g.order.size(); ++place) {
        g.buckets.emplace(g.order[place], ListedSessions(summaries, std::move(rows[place])));
        if (newest[place]) g.newest.emplace(g.order[place], *newest[place]);
    }
    for (const auto& [key, project] : g.projects) {
        if (auto parent = project.worktreeParentKey()) g.parentOf.emplace(key, *parent);
    }
    g.present.insert(g.order.begin(), g.order.end());
    std::vector<ProjectKey> roots;
    for (const auto& key : g.order) {
        auto parent = g.parentOf.find(key);
        // A worktree whose repository has no sessions in the list becomes a root, as does a key
        // that names itself as parent.
        if (parent != g.parentOf.end() && g.present.contains(parent->second) && parent->second != key) {
            g.children[parent->second].push_back(key);
        } else {
            roots.push_back(key);
        }
    }
    // Only siblings are compared, each by its own sessions, so a busy worktree does not lift its
    // repository.
    for (auto& [parent, list] : g.children) g.sortKeys(list);
    g.sortKeys(roots);
    for (const auto& root : roots) g.emitGroup(root);
    // Keys whose parents form a loop (a under b, b under a) are neither roots nor reached from
    // one. They are emitted here so that no session is dropped; keys already out are skipped.
    if (g.emitted.size() < g.order.size()) {
        auto rest = g.order;
        g.sortKeys(rest);
        for (const auto& key : rest) g.emitGroup(key);
    }
    // A member is not moved implicitly on return, so without the explicit move the groups would be
    // copied.
    return std::move(g.result);
}

std::string ProjectGroup::displayName() const {
    if (!project) return "No folder";
    if (worktreeOf) return FilePathText::name(project->path.native());
    return project->displayName();
}

}  // namespace kestrow
