#pragma once

#include "KestrowCore/Store/KestrowDatabase.h"
#include "KestrowCore/Store/SQLiteSessionStore.h"
#include "tests/KestrowCore/Store/StoreTestSupport.h"
#include "tests/support/TempDir.h"

#include <map>
#include <memory>
#include <vector>

namespace kestrow::testing {

// The real session store over a database file in a temp folder, for the window's models.
struct RealStore {
    TempDir folder{"real-store"};
    std::shared_ptr<FixedWallClock> clock = std::make_shared<FixedWallClock>(at(3600));
    std::shared_ptr<SQLiteSessionStore> store =
        std::make_shared<SQLiteSessionStore>(KestrowDatabase::open(folder / "kestrow.sqlite"), clock);

    // Writes the sessions as the indexer does, each with one prompt so that the list shows it
    // ("hi" and its id, or the one given for it), and the pages each published.
    void addListed(const std::vector<DiscoveredSession>& sessions,
                   const std::map<std::string, std::vector<PublishedArtifact>>& pagesByID = {},
                   const std::map<std::string, std::string>& promptByID = {}) {
        DiscoveryBatch batch;
        batch.sessions = sessions;
        for (const auto& session : sessions) {
            const auto given = promptByID.find(session.id);
            const std::string text = given != promptByID.end() ? given->second : "hi " + session.id;
            batch.chunks.push_back(chunk(transcriptSource(session.id), {{session.key, {prompt(0, text)}}},
                                         QueryChunk::Mode::replaceAll));
            if (const auto pages = pagesByID.find(session.id); pages != pagesByID.end()) {
                batch.chunks.back().pages[session.key] = pages->second;
            }
        }
        // Each session's project is its own working folder.
        ResolvedProjects projects;
        for (const auto& session : sessions) {
            if (!session.workingDirectory) continue;
            ProjectRef project;
            project.path = *session.workingDirectory;
            projects[session.workingDirectory->string()] = project;
        }
        store->apply(batch, localClaude, projects, std::nullopt);
    }
};

}  // namespace kestrow::testing
