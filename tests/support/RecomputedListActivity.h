/*
 * Computes the list activity from scratch with two queries over the same set of visible, dated
 * prompts. The first yields one row per thread, with its last prompt and whether it was ever
 * returned to after a long pause; the second yields the distinct quarter hours that had prompts.
 * Both build on one shared FROM and WHERE text, so they cannot disagree about which prompts count.
 */
#pragma once

#include "KestrowCore/Store/DatabaseConnection.h"
#include "KestrowCore/Store/SessionRow.h"
#include "KestrowModel/ListActivity.h"

#include <chrono>
#include <cstdint>
#include <string>

namespace kestrow::testing {

// The list activity as one pass over every listed prompt makes it: each thread's gaps by a window
// over its prompts in time order, the quarter hours by a DISTINCT over them. What the store keeps
// between reads is checked and timed against it.
inline ListActivity recomputedListActivity(DatabaseConnection& db) {
    const std::string prompts = "FROM sessions s\nJOIN session_queries q ON q.session_id = s.id\n"
                                "LEFT JOIN session_user u ON u.session_key = s.session_key\n"
                                "WHERE q.ts IS NOT NULL AND " +
                                SessionRow::listingVisibilityRule();
    ListActivity activity;
    // A prompt without a conversation is grouped by its session key (solo) instead. julianday
    // counts days, so the bound 1/6 is four hours: prompts at 09:00, 10:00 and 14:30 have gaps of
    // 1 and 4.5 hours, and the thread counts as returned. A thread's first prompt has no gap and
    // counts as 0.
    db.forEachRow(
        "WITH p AS (SELECT s.machine AS machine, s.conversation_id AS conversation_id,\n"
        "  CASE WHEN s.conversation_id IS NULL THEN s.session_key END AS solo, q.ts AS ts, julianday(q.ts) AS j\n" +
            prompts +
            "),\ng AS (SELECT machine, conversation_id, solo, ts,\n"
            "  j - LAG(j) OVER (PARTITION BY machine, conversation_id, solo ORDER BY j) AS gap FROM p)\n"
            "SELECT machine, conversation_id, solo, MAX(ts) AS last_prompt, MAX(COALESCE(gap, 0) >= ?) AS returned\n"
            "FROM g GROUP BY machine, conversation_id, solo",
        {1.0 / 6.0}, [&](const Row& row) {
            const auto last = row.date("last_prompt");
            if (!last) return;
            const ThreadActivity thread{*last, row.flag("returned").value_or(false)};
            if (auto conversation = row.text("conversation_id")) {
                // A null machine and an empty one both become nullopt in the key.
                const std::string machine = row.text("machine").value_or("");
                activity.threads.insert_or_assign(
                    ActivityThread::conversation(machine.empty() ? std::nullopt : MachineID::fromRawValue(machine),
                                                 *conversation),
                    thread);
            } else if (auto key = SessionKey::fromRawValue(row.text("solo").value_or(""))) {
                activity.threads.insert_or_assign(ActivityThread::session(*key), thread);
            }
        });
    // Integer division by 900 seconds numbers the quarter hours, and multiplying back gives each
    // one's start: 1,750,000,000 falls in bucket 1,944,444, which starts at 1,749,999,600. Only
    // the newest 2000 are kept, newest first.
    db.forEachRow("SELECT DISTINCT CAST(strftime('%s', q.ts) AS INTEGER) / ? AS bucket\n" + prompts +
                      "\nORDER BY bucket DESC LIMIT ?",
                  {std::int64_t{900}, std::int64_t{2000}}, [&](const Row& row) {
                      if (const auto bucket = row.int64(0)) {
                          activity.promptTimes.push_back(Date(std::chrono::seconds(*bucket * 900)));
                      }
                  });
    return activity;
}

}  // namespace kestrow::testing
