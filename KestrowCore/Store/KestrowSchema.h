#pragma once

#include <string>
#include <string_view>

namespace kestrow {

// The SQL text of the session database's schema: the derived tables, which a rebuild drops and
// makes again, and the bodies of the durable migrations, each of which runs once.
//
// Derived data the store keeps at write time:
// - Every session carries the thread collapse of the default listing (the visibility rule, not
//   archived): `listed` (the segment itself passes), `listed_head` (it is the most recently
//   active listed segment of its thread, ties to the greater key, or a listed session outside
//   any thread), and on a head `listed_segments` and `listed_earlier` (its thread's listed
//   segment count and the other listed segments' non-blank agent titles, by creation, joined by
//   char(31)). Triggers on sessions and session_user recompute them for the touched threads
//   only, whoever writes.
// - Every segment of a thread carries the thread's user state (`thread_pinned`,
//   `thread_user_name`, `thread_tags`), kept the same way by triggers on sessions and
//   session_user; NULL outside any thread.
// - Every session carries the user projects it is listed in (`memberships`: entries of since,
//   char(30) and project id, joined by char(31); NULL when there are none): a thread's segments
//   their thread's, a session outside any thread its own membership rows. Triggers on sessions
//   (insert, and a session that joins or leaves a thread or changes key) and on
//   user_project_members keep it, so a listing reads it without joining the memberships, and an
//   index of the sessions that have any serves the project members' list.
// - Every session carries the pin the listing orders by (`listed_pinned`: its own pin or its
//   thread's), so an index serves the pinned-first order of the listed heads.
// - queries_fts follows session_queries through the store, not through triggers: the store
//   adds the full-text rows of a transaction's new prompts in one statement and removes those of
//   prompts it deletes (see SearchIndexWrites).
// - query_grams holds every folded one- and two-character sequence any prompt has held, so a
//   short term none of them holds is answered without reading a prompt. It only grows between
//   rebuilds: a stale entry costs a scan, never a hit.
// - queries_fts merges its segments once eight of a size are there, not four
//   (setPromptIndexMerging).
struct KestrowSchema {
    static std::string_view dropDerivedTables();
    static const std::string& createDerivedTables();
    // The derived triggers on user_project_members, which migrations older than the user
    // projects rebuild without.
    static const std::string& createMembershipTriggers();

    static std::string_view createFirstDurableTables();
    static std::string_view createThemes();
    static std::string_view createMachines();
    static std::string_view createUserProjects();
    static std::string_view createRemoteControlNames();
    static std::string_view addFolderThemeWriteOrder();
    static std::string_view addPromptTimeIndex();
    static std::string_view addPromptSessionTimeIndex();
    static std::string_view addPromptWords();
    static std::string_view setPromptIndexMerging();

    // The listing visibility rule, which sessions the session list and search show at all, on
    // the sessions row named `row` (an alias, or the table itself in a trigger); it reads the
    // user row itself. The one definition of the rule: the listings' statements and the triggers
    // that keep `listed` are both made from it. A database keeps the triggers it was made with:
    // a change to the rule needs a new rebuild of the derived tables among the migrations.
    static std::string listingVisibilityRuleOn(std::string_view row);
    // Whether a session passes the default listing's visibility (alias `sessions`): the listing
    // visibility rule and not archived.
    static const std::string& listedExpression();
};

}  // namespace kestrow
