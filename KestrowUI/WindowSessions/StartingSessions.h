#pragma once

#include "KestrowModel/SessionKey.h"
#include "KestrowUI/Base/Observable.h"

#include <map>
#include <memory>
#include <set>

namespace kestrow {

// The window's sessions that show as starting: those under resume, each resume counted until its
// own end (overlapping resumes of one session each hold it), and those under restart. Main
// thread only.
class StartingSessions : public std::enable_shared_from_this<StartingSessions> {
public:
    // Holds keys as starting for as long as it lives, so that every way out of a resume or a
    // restart gives them back: its end, an exception out of a launch, a task dropped unfinished.
    // Once the sessions are gone it holds nothing.
    class Hold {
    public:
        Hold() = default;
        Hold(Hold&& other) noexcept;
        Hold& operator=(Hold&& other) noexcept;
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;
        ~Hold();

        // Holds one more key (a restart learns its conversation's key on the way).
        void add(const SessionKey& key);

    private:
        friend class StartingSessions;
        enum class Kind { resume, restart };
        Hold(std::weak_ptr<StartingSessions> sessions, Kind kind, std::set<SessionKey> keys);
        void release();

        std::weak_ptr<StartingSessions> sessions_;
        Kind kind_ = Kind::resume;
        std::set<SessionKey> keys_;
    };

    // Holds the key as under resume; made by a shared_ptr.
    Hold resuming(const SessionKey& key);
    // Holds the keys as under restart.
    Hold restarting(std::set<SessionKey> keys);

    bool isStarting(const SessionKey& key) const { return isResuming(key) || isRestarting(key); }
    bool isResuming(const SessionKey& key) const { return resumes.get().contains(key); }
    bool isRestarting(const SessionKey& key) const { return restarts.get().contains(key); }

    // How many resumes under way hold each key, and the keys under restart.
    Observable<std::map<SessionKey, int>> resumes;
    Observable<std::set<SessionKey>> restarts;
};

}  // namespace kestrow
