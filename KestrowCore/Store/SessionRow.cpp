/*
 * Turns rows of the session store into session summaries: it supplies the SQL text that selects
 * them and the code that reads each row back. The SQL pieces share the aliases s, p and u and name
 * their result columns, and the readers find the columns by those names, so a renamed column must
 * change in both places. A row is first checked for a readable key, provider and last activity,
 * and one that lacks any of these gives no summary. The rest then follows in a fixed order:
 * overriding folder, project, place names, display name, earlier titles, and the plain fields. A
 * Reader keeps the column positions and its stores of folders and texts from row to row, so it
 * belongs to the rows of one statement.
 */
#include "KestrowCore/Store/SessionRow.h"

#include "KestrowBase/Json.h"
#include "KestrowBase/Text.h"
#include "KestrowModel/AgentCommand.h"
#include "KestrowModel/FilePathText.h"
#include "KestrowCore/Store/KestrowSchema.h"
#include "KestrowCore/Tunables/PromptStoreTunables.h"
#include "KestrowModel/ProjectKey.h"
#include "KestrowModel/RemoteControlName.h"

#include <algorithm>
#include <ctime>

namespace kestrow {

namespace {

// A listing reads the start of a prompt alone: a row carries it into every copy of its summary
// and every paint of the list. SQLite's substr ends a text at its first NUL, which a prompt may
// hold (JSON's \u0000): the start of such a prompt is cut from its bytes instead, as many as the
// characters could take (its last character may be cut, far past what a row shows).
std::string listedPrompt(const char* column) {
    // A NULL prompt stays NULL: instr of NULL is NULL, so the CASE takes its ELSE branch, and
    // substr of NULL is NULL.
    const std::string value = "s." + std::string(column);
    const std::string characters = std::to_string(PromptStoreTunables::listedPromptCharacters);
    // A UTF-8 character takes at most four bytes, so a limit of 100 characters would look at 400
    // bytes. A NUL past these bytes lies beyond the characters that substr takes and needs no
    // special care.
    const std::string bytes = "substr(CAST(" + value + " AS BLOB), 1, " + std::to_string(4 * PromptStoreTunables::listedPromptCharacters) + ")";
    return "CASE WHEN instr(" + bytes + ", x'00') > 0 THEN CAST(" + bytes + " AS TEXT) ELSE substr(" + value + ", 1, " + characters +
           ") END AS " + column;
}

// The summary columns, given the expressions of the thread's pin, name, tags and memberships.
std::string columnsWithThreadState(const std::string& pinned, const std::string& userName, const std::string& tags,
                                   const std::string& userProjects) {
    // The session's own user row comes before the thread's state, but not in the same way for each
    // column. The user name is the session's if set, else the thread's. The pin is on if either is
    // on. Tags of the session count only when there are some: a NULL or '[]' falls back to the
    // thread's tags. The archived flag has no fallback to the thread.
    return "s.id AS id, s.session_key AS session_key, s.provider AS provider, s.cwd AS cwd, "
           "s.project_dir AS project_dir, s.git_branch AS git_branch, s.created_at AS created_at, "
           "s.last_activity_at AS last_activity_at, s.provider_title AS provider_title, "
           "s.inferred_title AS inferred_title, " + listedPrompt("first_query") + ", " + listedPrompt("last_query") + ", "
           "s.origin AS origin, s.availability AS availability, s.conversation_id AS conversation_id,\n"
           "p.path AS project_path, p.name AS project_name, p.repo_root AS repo_root, p.git_dir AS git_dir, "
           "p.common_git_dir AS common_git_dir, p.missing AS project_missing,\n"
           "COALESCE(u.user_name, " +
           userName +
           ") AS user_name,\n"
           "MAX(COALESCE(u.pinned, 0), COALESCE(" +
           pinned +
           ", 0)) AS pinned,\n"
           "u.archived AS archived,\n"
           "CASE WHEN COALESCE(u.tags, '[]') = '[]' THEN COALESCE(" +
           tags +
           ", '[]') ELSE u.tags END AS tags,\n"
           "u.last_opened_at AS last_opened_at,\n"
           "u.project_override AS project_override,\n" +
           userProjects + " AS user_projects";
}

// A text qualifies as a name when something is left once white space is trimmed.
bool hasName(std::string_view text) {
    // A visible ASCII character is a character that is no white space.
    const bool visibleAscii = std::any_of(text.begin(), text.end(), [](char character) {
        // The cast matters where char is signed: a byte of a non-ASCII character would be negative
        // there and pass the test for ASCII.
        const auto byte = static_cast<unsigned char>(character);
        return byte < 0x80 && byte != ' ' && (byte < 0x09 || byte > 0x0D);
    });
    // A name with no ASCII letter, digit or sign in it is not blank for that reason; it is left to
    // the full trimming, which the common ASCII name is spared.
    return visibleAscii || !text::trimmed(text).empty();
}

// A NULL column and a blank one are treated alike, so each falls through to the next source of a
// name.
bool qualifies(const std::optional<std::string_view>& text) {
    return text && hasName(*text);
}

// The folder a column names; the project's own path where it is that, as most rows' folders are.
SharedOptional<std::filesystem::path> folder(const std::optional<std::string_view>& text,
                                             const SharedOptional<ProjectRef>& project,
                                             SessionRow::Folders* folders = nullptr) {
    if (!text) return std::nullopt;
    // The texts are compared byte for byte, so a path spelled differently, such as with a trailing
    // slash, is kept as a folder of its own.
    if (project && project->path.native() == *text) {
        // The pointer aims at the path inside the project but shares ownership of the whole
        // project. No path is copied, and the project lives at least as long as the folder that
        // points into it.
        return std::shared_ptr<const std::filesystem::path>(project.shared(), &project->path);
    }
    // With a store of folders the path comes from there; without one each call makes its own.
    if (folders) return folders->path(*text);
    return std::filesystem::path(*text);
}

// A NULL or unfamiliar text equals none of the literals and becomes unknown.
SessionOrigin originOf(const std::optional<std::string_view>& text) {
    if (text == "interactive") return SessionOrigin::interactive;
    if (text == "automated") return SessionOrigin::automated;
    return SessionOrigin::unknown;
}

// A NULL or unfamiliar text counts as ok, so such a session is not shown as lacking anything.
SessionAvailability availabilityOf(const std::optional<std::string_view>& text) {
    if (text == "transcript_deleted") return SessionAvailability::transcriptDeleted;
    if (text == "folder_missing") return SessionAvailability::folderMissing;
    if (text == "nothing_saved") return SessionAvailability::nothingSaved;
    return SessionAvailability::ok;
}

// Calls `each` with every non-empty piece between separators, in order, until it answers false.
template <typename Each>
void forEachPiece(std::string_view text, char separator, Each each) {
    // The loop runs while start is at most the size, not below it: after a final separator start
    // equals the size, find gives npos, and the empty last piece is skipped. With a comma as
    // separator, "a,,b," gives "a" and "b". An empty text gives no piece.
    std::size_t start = 0;
    while (start <= text.size()) {
        const auto end = text.find(separator, start);
        const auto piece = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (!piece.empty() && !each(piece)) return;
        if (end == std::string_view::npos) return;
        start = end + 1;
    }
}

// The result is a view into the given text, valid only as long as that text is. Other white space,
// such as a carriage return, is kept.
std::string_view trimmedSpacesAndTabs(std::string_view text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

// "Mar 5": the abbreviated month and the day, in the user's locale and time zone.
std::string monthAndDay(Date date) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(date);
    std::tm local{};
    // A time that cannot be converted gives an empty text rather than fields that were never set.
    if (!localtime_r(&seconds, &local)) return {};
    char month[64];
    const std::size_t length = std::strftime(month, sizeof month, "%b", &local);
    // The month is taken by its reported length, since strftime returns 0 and leaves the buffer
    // unspecified when the name does not fit. The day is written from its number so that it has no
    // leading zero or space.
    return std::string(month, length) + " " + std::to_string(local.tm_mday);
}

// The stored override has two forms: an absolute path, taken as it stands, or the raw value of a
// project key, of which only the path is used. A text that is neither is passed on unchanged as
// the path. The machine always comes from the caller, not from the key.
std::optional<std::string> overridePathOf(const Row& row, const SessionRow::Columns& columns) {
    const auto text = row.textView(columns.projectOverride);
    if (!text) return std::nullopt;
    if (text->starts_with('/')) return std::string(*text);
    if (const auto key = ProjectKey::fromRawValue(*text)) return key->path();
    return std::string(*text);
}

// The repository folders and the missing flag of the row describe the project that was replaced,
// so none of them is carried over.
ProjectRef projectOfOverride(const std::string& override, const std::optional<MachineID>& machine) {
    ProjectRef ref;
    ref.path = override;
    ref.machine = machine;
    return ref;
}

ProjectRef projectOfColumns(const Row& row, const SessionRow::Columns& columns, std::string_view path,
                            const std::optional<MachineID>& machine) {
    ProjectRef ref;
    ref.path = std::filesystem::path(path);
    // A NULL column stays absent instead of becoming an empty path, which sameFolder would tell
    // apart from it.
    auto optionalPath = [&](int column) -> std::optional<std::filesystem::path> {
        const auto text = row.textView(column);
        if (!text) return std::nullopt;
        return std::filesystem::path(*text);
    };
    ref.repositoryRoot = optionalPath(columns.repoRoot);
    ref.gitDirectory = optionalPath(columns.gitDir);
    ref.commonGitDirectory = optionalPath(columns.commonGitDir);
    // The flag is NULL when the project has none recorded, and the project then counts as present.
    ref.isMissing = row.flag(columns.projectMissing).value_or(false);
    ref.machine = machine;
    return ref;
}

// Whether a kept folder is the one a column names (none for NULL).
bool sameFolder(const std::optional<std::filesystem::path>& kept, const std::optional<std::string_view>& text) {
    // Absent matches only NULL. The condition reads as: with a kept folder, the column must be set
    // and equal; with none, the column must be NULL.
    return kept ? text && kept->native() == *text : !text;
}

SharedOptional<ProjectRef> projectOf(const Row& row, const SessionRow::Columns& columns,
                                     const std::optional<MachineID>& machine, const std::optional<std::string>& override,
                                     SessionRow::Folders* folders = nullptr) {
    // The override wins over the joined project. With neither an override nor a project path, as
    // when the left join finds no project, the session has no project at all.
    const auto path = override ? std::nullopt : row.textView(columns.projectPath);
    if (!override && !path) return std::nullopt;
    if (!folders) {
        return override ? projectOfOverride(*override, machine) : projectOfColumns(row, columns, *path, machine);
    }
    if (override) {
        // A project of an overriding folder is its path and machine alone.
        return folders->project(
            *override, true, machine, [](const ProjectRef&) { return true; },
            [&] { return projectOfOverride(*override, machine); });
    }
    // The path and machine do not settle a project read from columns, because two rows may
    // disagree on its repository folders or missing flag. The first function tells whether a kept
    // project agrees with this row in all of them; the second builds one from the row. A field
    // added to projectOfColumns needs its comparison here too, or a kept project could stand in
    // for one that differs.
    return folders->project(
        *path, false, machine,
        [&](const ProjectRef& kept) {
            return sameFolder(kept.repositoryRoot, row.textView(columns.repoRoot)) &&
                   sameFolder(kept.gitDirectory, row.textView(columns.gitDir)) &&
                   sameFolder(kept.commonGitDirectory, row.textView(columns.commonGitDir)) &&
                   kept.isMissing == row.flag(columns.projectMissing).value_or(false);
        },
        [&] { return projectOfColumns(row, columns, *path, machine); });
}

}  // namespace

// The thread's user state and every session's memberships are kept on its row at write time (see
// KestrowSchema).
const std::string& SessionRow::columns() {
    // The text is built at the first call and kept, so the returned reference stays valid, and C++
    // makes that first call safe among threads. The same holds for the other SQL pieces below.
    static const std::string text =
        columnsWithThreadState("s.thread_pinned", "s.thread_user_name", "s.thread_tags", "s.memberships");
    return text;
}

const std::string& SessionRow::joins() {
    // Both are left joins because a session may have no project and no user row. It must still be
    // listed, with NULL in those columns, which is why the user columns are wrapped in COALESCE.
    static const std::string text =
        "\nLEFT JOIN projects p ON p.id = s.project_id"
        "\nLEFT JOIN session_user u ON u.session_key = s.session_key";
    return text;
}

const std::string& SessionRow::selection() {
    static const std::string text = "SELECT " + columns() + "\nFROM sessions s" + joins();
    return text;
}

// The caller must supply two names this text uses but does not define: visible, the sessions that
// count as segments, and t, whose segment_count says how many the thread has. Since the text ends
// with the joins, the caller can add the join of t and its conditions after it.
const std::string& SessionRow::groupedSelection() {
    static const std::string text =
        "SELECT " + columns() + ", t.segment_count AS segment_count," +
        "\nCASE WHEN t.segment_count > 1 THEN ("
        "\n  SELECT group_concat(title, char(31)) FROM ("
        "\n    SELECT v.provider_title AS title"
        "\n    FROM visible v"
        "\n    WHERE v.machine = s.machine AND v.conversation_id = s.conversation_id AND v.id <> s.id"
        "\n    AND v.provider_title IS NOT NULL AND TRIM(v.provider_title) <> ''"
        "\n    ORDER BY v.created_at, v.session_key"
        "\n  )"
        "\n) END AS earlier_titles"
        "\nFROM sessions s" +
        joins();
    return text;
}

// Gives the same two extra columns as the grouped selection, but from values kept on the session's
// own row, so it needs neither visible nor t. Both use the same column names, and one reader
// serves both.
const std::string& SessionRow::collapsedSelection() {
    static const std::string text = "SELECT " + columns() +
                                    ", s.listed_segments AS segment_count,"
                                    "\nCASE WHEN s.listed_segments > 1 THEN s.listed_earlier END AS earlier_titles"
                                    "\nFROM sessions s" +
                                    joins();
    return text;
}

// A NULL origin or availability also keeps a session out: comparing NULL gives NULL, which a WHERE
// clause does not accept as true.
const std::string& SessionRow::listedInProject() {
    static const std::string text =
        "s.memberships IS NOT NULL\nAND s.origin <> 'automated'\nAND s.availability IN ('ok', 'folder_missing')\n"
        "AND s.first_query IS NOT NULL";
    return text;
}

// The rule is written for the alias s, so it fits only statements that name the sessions table so.
const std::string& SessionRow::listingVisibilityRule() {
    static const std::string text = KestrowSchema::listingVisibilityRuleOn("s");
    return text;
}

// Names are looked up once here so that reading a row afterwards needs positions alone. Not every
// selection has all the names: the plain one lacks segment_count and earlier_titles, and the
// identity columns are only four, so this relies on index accepting a name the statement does not
// have.
SessionRow::Columns::Columns(const Row& row)
    : sessionKey(row.index("session_key")),
      provider(row.index("provider")),
      cwd(row.index("cwd")),
      projectDir(row.index("project_dir")),
      gitBranch(row.index("git_branch")),
      createdAt(row.index("created_at")),
      lastActivityAt(row.index("last_activity_at")),
      providerTitle(row.index("provider_title")),
      inferredTitle(row.index("inferred_title")),
      firstQuery(row.index("first_query")),
      lastQuery(row.index("last_query")),
      origin(row.index("origin")),
      availability(row.index("availability")),
      conversationID(row.index("conversation_id")),
      projectPath(row.index("project_path")),
      projectName(row.index("project_name")),
      repoRoot(row.index("repo_root")),
      gitDir(row.index("git_dir")),
      commonGitDir(row.index("common_git_dir")),
      projectMissing(row.index("project_missing")),
      userName(row.index("user_name")),
      pinned(row.index("pinned")),
      archived(row.index("archived")),
      tags(row.index("tags")),
      lastOpenedAt(row.index("last_opened_at")),
      projectOverride(row.index("project_override")),
      userProjects(row.index("user_projects")),
      segmentCount(row.index("segment_count")),
      earlierTitles(row.index("earlier_titles")) {}

std::optional<SessionSummary> SessionRow::Reader::summary(const Row& row) {
    // The positions come from the first row seen and are not looked up again. A reader handed rows
    // of a statement with other columns would read the wrong ones.
    if (!columns_) columns_.emplace(row);
    return SessionRow::summary(row, *columns_, &folders_, &texts_);
}

// Looks the columns up on every call and shares no folders or texts, which suits a single row; a
// listing goes through a Reader.
std::optional<SessionSummary> SessionRow::summary(const Row& row) {
    return summary(row, Columns(row));
}

// The result names must stay the same as in the full selection, since the reader finds them
// through the same Columns.
const std::string& SessionRow::identityColumns() {
    static const std::string text =
        "s.session_key AS session_key, s.provider AS provider, s.last_activity_at AS last_activity_at, "
        "s.conversation_id AS conversation_id";
    return text;
}

// Fills only key, provider, last activity and conversation; the other fields keep their defaults.
// It must refuse exactly the rows that identity refuses, or a row could be found by its identity
// and then give no whole summary.
std::optional<SessionSummary> SessionRow::IdentityReader::summary(const Row& row) {
    if (!columns_) columns_.emplace(row);
    const auto keyText = row.textView(columns_->sessionKey);
    auto key = keyText ? SessionKey::fromRawValue(*keyText) : std::nullopt;
    if (!key) return std::nullopt;
    const auto providerText = row.textView(columns_->provider);
    const auto provider = providerText ? fromString<ProviderID>(*providerText) : std::nullopt;
    if (!provider) return std::nullopt;
    const auto lastActivity = row.date(columns_->lastActivityAt);
    if (!lastActivity) return std::nullopt;
    SessionSummary summary{std::move(*key), *provider};
    summary.lastActivityAt = *lastActivity;
    summary.conversationID = row.text(columns_->conversationID);
    return summary;
}

// The gate for every whole summary: each way of reading one calls this before it makes or changes
// anything. A missing or unreadable key, an unknown provider or a missing last activity refuses
// the row.
std::optional<SessionRow::Identity> SessionRow::identity(const Row& row, const Columns& columns) {
    const auto keyText = row.textView(columns.sessionKey);
    if (!keyText) return std::nullopt;
    auto key = SessionKey::fromRawValue(*keyText);
    if (!key) return std::nullopt;
    const auto providerText = row.textView(columns.provider);
    const auto provider = providerText ? fromString<ProviderID>(*providerText) : std::nullopt;
    if (!provider) return std::nullopt;
    const auto lastActivity = row.date(columns.lastActivityAt);
    if (!lastActivity) return std::nullopt;
    return Identity{std::move(*key), *provider, *lastActivity};
}

namespace {

// The optional text set to the column's, reusing what the target already holds.
void assignText(std::optional<std::string>& target, const std::optional<std::string_view>& text) {
    if (!text) {
        // A NULL must clear the target, because a summary that is read again may still hold the
        // text of its earlier reading.
        target.reset();
    } else if (target) {
        target->assign(*text);
    } else {
        target.emplace(*text);
    }
}

std::optional<SharedText> sharedText(const std::optional<std::string_view>& text, SharedText::Writer* texts) {
    if (!text) return std::nullopt;
    // With a writer the text is made through it; without one it is a shared text of its own.
    if (texts) return texts->text(*text);
    return SharedText(*text);
}

// Gives `place` what makes a summary of a key and agent where it is kept (an optional, a list's
// end, a shared block): moving a whole summary into place costs a listing some 3 %. Clang before
// 16 cannot make an aggregate from parentheses; there a summary is made and moved in.
template <typename Place>
decltype(auto) summaryMadeIn(Place place, SessionKey&& key, ProviderID provider) {
#if defined(__cpp_aggregate_paren_init)
    // The place receives two arguments here and one finished summary in the other branch, so the
    // callers' functions take any number of them. The decltype(auto) return keeps the reference
    // that append gets back from its vector.
    return place(std::move(key), provider);
#else
    return place(SessionSummary{std::move(key), provider});
#endif
}

}  // namespace

// Sets every field except the key and the provider, which the caller must have set: the machine is
// taken from the key. Since readInto passes a summary already in use, a new field must be assigned
// here on every path, also when its column is NULL, or it would keep its old value.
void SessionRow::readRest(SessionSummary& summary, Date lastActivity, const Row& row, const Columns& columns,
                          Folders* folders, SharedText::Writer* texts) {
    const auto override = overridePathOf(row, columns);
    summary.project = projectOf(row, columns, summary.key.machine(), override, folders);
    const auto& project = summary.project;
    const auto placeNames = places(project ? &*project : nullptr, row, columns);
    auto [name, source] = displayName(row, columns, placeNames);
    // This must come before the name is moved into the summary, as the titles are compared with it
    // and one equal to it is dropped.
    summary.earlierTitles = earlierTitles(row.textView(columns.earlierTitles), name, placeNames);
    summary.displayName = std::move(name);
    summary.displayNameSource = source;
    if (override) {
        // An overriding folder stands for both folders, so both share the project's path.
        const SharedOptional<std::filesystem::path> overrideFolder(
            std::shared_ptr<const std::filesystem::path>(project.shared(), &project->path));
        // The project is set whenever there is an override, since projectOf makes one for it, so
        // the pointer can be used without a test.
        summary.workingDirectory = overrideFolder;
        summary.projectDirectory = overrideFolder;
    } else {
        // The project has to be read by now, because a folder equal to its path points into it.
        summary.workingDirectory = folder(row.textView(columns.cwd), project, folders);
        summary.projectDirectory = folder(row.textView(columns.projectDir), project, folders);
    }
    summary.gitBranch = sharedText(row.textView(columns.gitBranch), texts);
    summary.firstQuery = sharedText(row.textView(columns.firstQuery), texts);
    summary.lastQuery = sharedText(row.textView(columns.lastQuery), texts);
    summary.createdAt = row.date(columns.createdAt);
    summary.lastActivityAt = lastActivity;
    summary.lastOpenedAt = row.date(columns.lastOpenedAt);
    summary.origin = originOf(row.textView(columns.origin));
    summary.availability = availabilityOf(row.textView(columns.availability));
    summary.isPinned = row.flag(columns.pinned).value_or(false);
    summary.isArchived = row.flag(columns.archived).value_or(false);
    summary.tags = tags(row.textView(columns.tags));
    assignText(summary.conversationID, row.textView(columns.conversationID));
    // A row without a segment count, such as one of the plain selection, stands for a single
    // segment.
    summary.segmentCount = static_cast<int>(row.int64(columns.segmentCount).value_or(1));
    summary.userProjects = userProjects(row.textView(columns.userProjects));
}

std::optional<SessionSummary> SessionRow::summary(const Row& row, const Columns& columns, Folders* folders,
                                                 SharedText::Writer* texts) {
    auto found = identity(row, columns);
    if (!found) return std::nullopt;
    // The summary is made inside the optional that is returned and is then filled there, so it is
    // never moved as a whole.
    auto summary = summaryMadeIn(
        [](auto&&... made) { return std::optional<SessionSummary>(std::in_place, std::forward<decltype(made)>(made)...); },
        std::move(found->key), found->provider);
    readRest(*summary, found->lastActivity, row, columns, folders, texts);
    return summary;
}

bool SessionRow::Reader::append(std::vector<SessionSummary>& summaries, const Row& row) {
    if (!columns_) columns_.emplace(row);
    auto found = identity(row, *columns_);
    // A refused row is turned away before emplace_back, so the list gains no empty entry and the
    // caller learns it from false.
    if (!found) return false;
    SessionSummary& summary = summaryMadeIn(
        [&](auto&&... made) -> SessionSummary& { return summaries.emplace_back(std::forward<decltype(made)>(made)...); },
        std::move(found->key), found->provider);
    readRest(summary, found->lastActivity, row, *columns_, &folders_, &texts_);
    return true;
}

// The summary is filled while still writable and handed out as const, so its holders can share it
// without one changing it for the others. A refused row gives a null pointer.
std::shared_ptr<const SessionSummary> SessionRow::Reader::shared(const Row& row) {
    if (!columns_) columns_.emplace(row);
    auto found = identity(row, *columns_);
    if (!found) return nullptr;
    auto summary = summaryMadeIn(
        [](auto&&... made) { return std::make_shared<SessionSummary>(std::forward<decltype(made)>(made)...); },
        std::move(found->key), found->provider);
    readRest(*summary, found->lastActivity, row, *columns_, &folders_, &texts_);
    return summary;
}

bool SessionRow::Reader::readInto(SessionSummary& summary, const Row& row) {
    if (!columns_) columns_.emplace(row);
    auto found = identity(row, *columns_);
    // A row of another session, or one without a readable identity, returns false before anything
    // is written, so the summary is left as it was.
    if (!found || found->key != summary.key) return false;
    // The provider is not part of readRest, which otherwise finds it set when the summary was
    // made.
    summary.provider = found->provider;
    readRest(summary, found->lastActivity, row, *columns_, &folders_, &texts_);
    return true;
}

std::optional<std::string> SessionRow::overridePath(const Row& row) {
    return overridePathOf(row, Columns(row));
}

// Without a store of folders the project is built anew for this call, by the same rule as in a
// listing: the override first, then the joined project.
std::optional<ProjectRef> SessionRow::project(const Row& row, const std::optional<MachineID>& machine) {
    const Columns columns(row);
    return projectOf(row, columns, machine, overridePathOf(row, columns));
}

namespace {

// The strings of a JSON array of strings of printable ASCII without escapes and without white
// space between them, as the store writes tags; none for any other text, which the parser reads.
std::optional<std::vector<std::string>> plainStrings(std::string_view text) {
    if (text.size() < 2 || text.front() != '[' || text.back() != ']') return std::nullopt;
    std::vector<std::string> strings;
    // Traced on ["a","b"], nine characters: the first string starts at 1 and closes at 3, the
    // comma is at 4, the second starts at 5 and closes at 7, and 8 is the closing bracket, so two
    // strings are returned.
    for (std::size_t at = 1;;) {
        if (text[at] != '"') return std::nullopt;
        std::size_t end = at + 1;
        for (; end < text.size() && text[end] != '"'; ++end) {
            const auto byte = static_cast<unsigned char>(text[end]);
            // A backslash starts an escape that would have to be decoded, and control or non-ASCII
            // bytes need checking, so the whole text is left to the parser.
            if (byte < 0x20 || byte > 0x7E || byte == '\\') return std::nullopt;
        }
        // A closing quote must have at least the final bracket after it. This also catches a
        // string that never closes and keeps the next reading of text[at] within the text.
        if (end + 1 >= text.size()) return std::nullopt;
        strings.emplace_back(text.substr(at + 1, end - at - 1));
        at = end + 1;
        if (at == text.size() - 1) return strings;
        if (text[at] != ',') return std::nullopt;
        // The comma was found before the last character, so the position after it still lies
        // within the text.
        ++at;
    }
}

}  // namespace

std::vector<std::string> SessionRow::tags(const std::optional<std::string_view>& text) {
    if (!text || *text == "[]") return {};  // most rows: skip the parser
    if (auto strings = plainStrings(*text)) return std::move(*strings);
    const auto json = json::parse(*text);
    if (!json || !json->is_array()) return {};
    std::vector<std::string> result;
    for (const auto& element : *json) {
        // One element that is no string voids the whole list, rather than leaving a part of it
        // that looks complete.
        if (!element.is_string()) return {};
        result.push_back(element.get<std::string>());
    }
    return result;
}

// The text holds entries separated by char(31), each a time, char(30) and a project id. The result
// lists the ids by time, earliest first, each one once.
std::vector<UserProjectID> SessionRow::userProjects(const std::optional<std::string_view>& text) {
    if (!text || text->empty()) return {};
    if (text->find('\x1f') == std::string_view::npos) {
        // One membership, as most are: nothing to order.
        const auto separator = text->find('\x1e');
        // An entry without the inner separator, or with nothing after it, names no project.
        if (separator == std::string_view::npos || separator + 1 == text->size()) return {};
        return {UserProjectID{std::string(text->substr(separator + 1))}};
    }
    std::vector<std::pair<std::string_view, std::string_view>> entries;  // (since, id)
    forEachPiece(*text, '\x1f', [&](std::string_view entry) {
        const auto separator = entry.find('\x1e');
        if (separator == std::string_view::npos) return true;
        const auto id = entry.substr(separator + 1);
        if (!id.empty()) entries.emplace_back(entry.substr(0, separator), id);
        return true;
    });
    // Times are compared as text, then ids, so the order is by time only if the stored times sort
    // as text: "10" would come before "9".
    std::stable_sort(entries.begin(), entries.end());
    std::vector<UserProjectID> result;
    for (const auto& entry : entries) {
        const auto& id = entry.second;  // a lambda may not capture a structured binding in clang 14
        const bool seen = std::any_of(result.begin(), result.end(), [&](const UserProjectID& kept) {
            return kept.rawValue == id;
        });
        // Only the first entry of an id is kept, which after sorting is its earliest. Entries (5,
        // a), (3, b) and (4, a) sort to b, a, a and give b, a.
        if (!seen) result.push_back(UserProjectID{std::string(id)});
    }
    return result;
}

std::vector<std::string> SessionRow::places(const std::optional<ProjectRef>& project, const Row& row) {
    return places(project ? &*project : nullptr, row, Columns(row));
}

std::pair<std::string, SessionSummary::DisplayNameSource> SessionRow::displayName(
    const Row& row, const std::vector<std::string>& places) {
    return displayName(row, Columns(row), places);
}

// Collects the names by which a title may refer to where the session ran. The list is empty for a
// row whose titles lack the separator, and displayName and earlierTitles take an empty list as the
// sign that no title needs stripping.
std::vector<std::string> SessionRow::places(const ProjectRef* project, const Row& row, const Columns& columns) {
    const auto separator = RemoteControlName::separator;
    const auto title = row.textView(columns.providerTitle);
    const auto earlier = row.textView(columns.earlierTitles);
    // The earlier titles are tested as well as the current one, because the same list is used for
    // both.
    const bool named = (title && title->find(separator) != std::string_view::npos) ||
                       (earlier && earlier->find(separator) != std::string_view::npos);
    if (!named) return {};
    std::vector<std::string> result;
    // The shown name of a project and the last part of its path can differ, so both are offered.
    // With an override these come from the overriding folder, while the columns below still give
    // the row's own project and folders.
    if (project) {
        result.push_back(project->displayName());
        result.push_back(FilePathText::name(project->path.native()));
    }
    if (const auto name = row.text(columns.projectName)) result.push_back(*name);
    if (const auto cwd = row.textView(columns.cwd)) result.push_back(FilePathText::name(*cwd));
    if (const auto home = row.textView(columns.projectDir)) result.push_back(FilePathText::name(*home));
    return result;
}

std::pair<std::string, SessionSummary::DisplayNameSource> SessionRow::displayName(
    const Row& row, const Columns& columns, const std::vector<std::string>& places) {
    // Names come from agents' titles and prompts and are set among the program's own text
    // (rows, tabs, window titles): a bidirectional override in them must not reorder that.
    auto named = outsideDisplayName(row, columns, places);
    text::dropBidirectionalControls(named.first);
    return named;
}

// Tries the sources from the most to the least deliberate: the user's name, the agent's title, the
// inferred title, the first prompt, and a name made from project and date. A NULL or blank source
// passes on to the next, and the source is returned with the name.
std::pair<std::string, SessionSummary::DisplayNameSource> SessionRow::outsideDisplayName(
    const Row& row, const Columns& columns, const std::vector<std::string>& places) {
    using Source = SessionSummary::DisplayNameSource;
    if (const auto name = row.textView(columns.userName); qualifies(name)) {
        return {std::string(*name), Source::userName};
    }
    if (const auto title = row.textView(columns.providerTitle); qualifies(title)) {
        // A title loses only a place the row names, and a row names places only when a title
        // holds the separator (nearly none does).
        if (places.empty()) return {std::string(*title), Source::providerTitle};
        std::string candidate = RemoteControlName::title(*title, places).value_or(std::string(*title));
        // A title with nothing visible left once its place is removed says nothing about the
        // session, so the next source is tried.
        if (hasName(candidate)) return {std::move(candidate), Source::providerTitle};
    }
    if (const auto inferred = row.textView(columns.inferredTitle); qualifies(inferred)) {
        return {std::string(*inferred), Source::inferredTitle};
    }
    // A prompt that is a command to the agent does not describe the work, and the fallback name is
    // used instead.
    if (const auto prompt = row.textView(columns.firstQuery); qualifies(prompt) && !isAgentCommand(*prompt)) {
        return {summarise(*prompt, 80), Source::firstQuery};
    }
    return {fallbackName(row, columns), Source::fallback};
}

// Takes the first line that is not blank, cut to the limit. The limit counts graphemes, not bytes,
// so an accented letter or an emoji is never split.
std::string SessionRow::summarise(std::string_view text, std::size_t limit) {
    // A line of nothing but spaces or tabs counts as empty, so a prompt never summarises to "".
    std::string_view line;
    forEachPiece(text, '\n', [&](std::string_view piece) {
        line = trimmedSpacesAndTabs(piece);
        // Answering true while lines are blank keeps the walk going; the first line with content
        // stops it.
        return line.empty();
    });
    // With a limit of 80, a line of 80 graphemes is returned whole, and one of 81 is cut to 80
    // with the ellipsis added after them. The trimming avoids a space before the ellipsis.
    if (text::graphemeCount(line) <= limit) return std::string(line);
    return text::trimmed(text::graphemePrefix(line, limit)) + "\u2026";
}

std::vector<std::string> SessionRow::earlierTitles(const std::optional<std::string_view>& text,
                                                   std::string_view besides, const std::vector<std::string>& places) {
    if (!text || text->empty()) return {};
    std::vector<std::string> result;
    // One more than the number of separators is the most titles there can be; blank and repeated
    // ones only make it fewer.
    result.reserve(static_cast<std::size_t>(std::count(text->begin(), text->end(), '\x1f')) + 1);
    forEachPiece(*text, '\x1f', [&](std::string_view piece) {
        std::string title = text::trimmed(piece);
        // Stripping the place and dropping the controls come before the comparison, so titles are
        // compared as they will be shown, in the same form as the display name. "Plan", "Build",
        // "Plan" beside the name "Build" leave just "Plan".
        if (auto bare = places.empty() ? std::nullopt : RemoteControlName::title(title, places)) title = std::move(*bare);
        text::dropBidirectionalControls(title);
        if (!title.empty() && title != besides && std::find(result.begin(), result.end(), title) == result.end()) {
            result.push_back(std::move(title));
        }
        return true;
    });
    return result;
}

// The last resort, which always gives some text: the project's name, or a phrase for the provider,
// followed by a date where there is one. A project called notes and a session created on 5 March
// give "notes — Mar 5" in an English locale.
std::string SessionRow::fallbackName(const Row& row, const Columns& columns) {
    std::string base;
    if (const auto project = row.textView(columns.projectName); qualifies(project)) {
        base = std::string(*project);
    } else {
        const auto provider = row.textView(columns.provider);
        // A NULL provider equals neither literal and gives the plain "Session".
        base = provider == "claude" ? "Claude Code session" : provider == "codex" ? "Codex session" : "Session";
    }
    auto date = row.date(columns.createdAt);
    // The last activity stands in for a missing creation time, and with neither the name goes
    // without a date.
    if (!date) date = row.date(columns.lastActivityAt);
    if (!date) return base;
    return base + " \u2014 " + monthAndDay(*date);
}

}  // namespace kestrow
