#pragma once

// The session database's benchmark corpus: 10,000 sessions in discovery batches of 500, each
// with 20 prompts (200,000 in all), in 40 project folders; every fifth session starts a thread
// that the next four continue, as Remote Control segments do. User state as a person leaves it:
// names, pins, tags and archived threads on a few hundred sessions, and three user projects with
// memberships of single sessions and of thread segments.
#include "KestrowCore/Store/SQLiteSessionStore.h"
#include "KestrowModel/PathKey.h"
#include "KestrowModel/WallClock.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace kestrow::bench {

constexpr int sessionsPerBatch = 500;
constexpr int promptsPerSession = 20;
constexpr int batchCount = 20;  // 10,000 sessions

class SystemClock final : public WallClock {
public:
    Date now() const override { return std::chrono::system_clock::now(); }
};

class Folder {
public:
    Folder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "kestrow-bench-XXXXXX").string();
        if (!mkdtemp(pattern.data())) std::abort();
        path_ = pattern;
    }
    ~Folder() { std::filesystem::remove_all(path_); }
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// The corpus ends a week before the run, so that every session is active within the year the
// search's recency bonus spans and a search's scores differ by recency as a user's do.
inline const Date corpusStart = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()) -
                                std::chrono::seconds(batchCount * sessionsPerBatch * 60) - std::chrono::days(7);

inline DiscoveryBatch corpusBatch(int number) {
    DiscoveryBatch result;
    for (int index = 0; index < sessionsPerBatch; ++index) {
        const int serial = number * sessionsPerBatch + index;
        const std::string id = "session-" + std::to_string(serial);
        DiscoveredSession session{SessionKey::session(ProviderID::claude, id), ProviderID::claude, id};
        session.workingDirectory = std::filesystem::path("/home/ana/src/project-" + std::to_string(serial % 40));
        session.transcript = std::filesystem::path("/home/ana/.claude/projects/p/" + id + ".jsonl");
        session.title = "Session " + std::to_string(serial);
        session.gitBranch = "main";
        session.createdAt = corpusStart + std::chrono::seconds(serial * 60);
        session.lastActivityAt = corpusStart + std::chrono::seconds(serial * 60 + 30);
        session.origin = SessionOrigin::interactive;
        if (serial % 5 != 0) session.conversationID = "thread-" + std::to_string(serial / 5);
        QueryChunk chunk;
        chunk.source = QuerySource{"claude:transcript:" + id, ProviderID::claude, QuerySource::Kind::transcript,
                                   *session.transcript};
        chunk.mode = QueryChunk::Mode::replaceAll;
        chunk.cursor.inode = static_cast<std::uint64_t>(serial);
        chunk.cursor.offset = 4096;
        auto& prompts = chunk.queries[session.key];
        for (int prompt = 0; prompt < promptsPerSession; ++prompt) {
            const std::string text = "please look at the failing test number " + std::to_string(prompt) +
                                     " in module " + std::to_string(serial);
            prompts.push_back(
                UserQuery{prompt, text, text, corpusStart + std::chrono::seconds(serial * 60 + prompt)});
        }
        result.sessions.push_back(std::move(session));
        result.chunks.push_back(std::move(chunk));
    }
    return result;
}

inline ResolvedProjects corpusProjects() {
    ResolvedProjects projects;
    for (int folder = 0; folder < 40; ++folder) {
        ProjectRef project;
        project.path = std::filesystem::path("/home/ana/src/project-" + std::to_string(folder));
        project.repositoryRoot = project.path;
        project.gitDirectory = project.path / ".git";
        project.commonGitDirectory = project.path / ".git";
        projects.emplace(pathKey(project.path), std::move(project));
    }
    return projects;
}

inline SessionKey corpusKey(int serial) {
    return SessionKey::session(ProviderID::claude, "session-" + std::to_string(serial));
}

// The user projects' names hold none of the search benchmark's terms.
inline const std::vector<std::string> corpusUserProjects{"Website", "Mobile app", "Docs"};

inline void addUserState(SQLiteSessionStore& store) {
    std::vector<SessionKey> pinned;
    std::vector<SessionKey> archived;
    for (int serial = 0; serial < batchCount * sessionsPerBatch; ++serial) {
        const auto key = corpusKey(serial);
        if (serial % 37 == 0) store.setUserName("Named " + std::to_string(serial), key);
        if (serial % 53 == 0) store.setTags({"review", "later"}, key);
        if (serial % 41 == 0) pinned.push_back(key);
        if (serial % 97 == 0) archived.push_back(key);
    }
    store.setPinned(true, pinned);
    store.setArchived(true, archived);
    for (std::size_t index = 0; index < corpusUserProjects.size(); ++index) {
        const UserProjectID id{"project-" + std::to_string(index)};
        store.saveUserProject(UserProject{id, corpusUserProjects[index], corpusStart});
        std::vector<SessionKey> members;
        for (int serial = static_cast<int>(index); serial < batchCount * sessionsPerBatch; serial += 23) {
            members.push_back(corpusKey(serial));
        }
        store.setMembership(true, members, id, corpusStart + std::chrono::seconds(static_cast<int>(index)));
    }
}

// A store over a fresh file holding the whole corpus; made once per program.
struct LoadedCorpus {
    Folder folder;
    std::unique_ptr<SQLiteSessionStore> store;

    LoadedCorpus() {
        store = std::make_unique<SQLiteSessionStore>(KestrowDatabase::open(folder.path() / "kestrow.sqlite"),
                                                     std::make_shared<SystemClock>());
        for (int number = 0; number < batchCount; ++number) {
            store->apply(corpusBatch(number), ProviderInstance{std::nullopt, ProviderID::claude}, corpusProjects(),
                         std::nullopt);
        }
        addUserState(*store);
    }
};

inline LoadedCorpus& loadedCorpus() {
    static LoadedCorpus instance;
    return instance;
}

}  // namespace kestrow::bench
