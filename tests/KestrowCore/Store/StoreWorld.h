/*
 * Adds to the store fixture a way to write one complete session per call and to run search
 * matchers against the result. A test calls add() for its sessions, builds a query from typed
 * text, passes a matcher to matched() and compares the ids of the hits. The sessions and the
 * query's date hang on the fixture's fixed times, so results do not depend on the real clock.
 */
#pragma once

#include "KestrowBase/Text.h"
#include "KestrowCore/Store/SearchQuery.h"
#include "KestrowModel/SearchText.h"
#include "tests/KestrowCore/Store/StoreTestSupport.h"

#include <string>
#include <vector>

namespace kestrow::testing {

// A store test that writes whole sessions (with their prompts, project and pages) the way the
// indexer does, one batch each.
class StoreWorld : public StoreTest {
protected:
    static ProviderInstance instanceOf(const SessionKey& key) { return ProviderInstance{key.machine(), ProviderID::claude}; }

    void add(const DiscoveredSession& session, const std::vector<std::string>& prompts,
             const ResolvedProjects& projects = {}, const std::vector<PublishedArtifact>& pages = {}) {
        const auto machine = session.key.machine();
        QuerySource source = transcriptSource(session.id);
        // The plain source key holds only the session id. The prefix, as in
        // "m1/claude:transcript:s", keeps equal ids on two machines from sharing one source.
        if (machine) source.key = machine->rawValue() + "/" + source.key;
        std::vector<UserQuery> queries;
        for (std::size_t index = 0; index < prompts.size(); ++index) {
            queries.push_back(prompt(static_cast<std::int64_t>(index), prompts[index]));
        }
        // An empty prompt list still yields a chunk with an entry for the session, which is how
        // tests store a session nobody has prompted.
        auto written = chunk(source, {{session.key, queries}}, QueryChunk::Mode::replaceAll);
        if (!pages.empty()) written.pages[session.key] = pages;
        DiscoveryBatch batch;
        batch.sessions = {session};
        batch.chunks = {std::move(written)};
        store.apply(batch, instanceOf(session.key), projects, std::nullopt);
    }

    // One segment of the conversation `thread`, last active `activity` seconds after noon.
    static DiscoveredSession segment(const std::string& id, double activity, const std::string& thread,
                                     const std::optional<MachineID>& machine = std::nullopt) {
        auto session = discovered(id, activity, machine);
        // Segments belong together through this value alone; their ids, folders and transcripts
        // stay separate.
        session.conversationID = thread;
        return session;
    }

    static ProjectRef project(const std::string& path) {
        ProjectRef ref;
        ref.path = path;
        return ref;
    }

    SearchQuery query(const std::string& typed) const {
        // The words are taken from the trimmed text, so both parts of the query agree however much
        // space was typed around it.
        const std::string trimmed = text::trimmed(typed);
        return SearchQuery{trimmed, SearchText::words(trimmed), clock->now()};
    }

    template <class Match>
    std::vector<SearchHit> matched(Match&& match) {
        return read([&](DatabaseConnection& db) { return match(db); });
    }

    static std::vector<std::string> ids(const std::vector<SearchHit>& hits) {
        std::vector<std::string> result;
        for (const auto& hit : hits) result.push_back(hit.summary.key.identifier());
        return result;
    }
};

}  // namespace kestrow::testing
