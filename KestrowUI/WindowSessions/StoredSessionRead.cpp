/*
 * Reads a session's summary, or the person's marks for it, on a worker and turns a failed read
 * into a logged fallback. Cancellation is caught ahead of other exceptions and rethrown, so a
 * stopped wait is never taken for a missing session.
 */
#include "KestrowUI/WindowSessions/StoredSessionRead.h"

#include "KestrowModel/Log.h"
#include "KestrowUI/Base/InBackground.h"
#include "KestrowUI/Common/SessionStatusWording.h"

#include <string>

namespace kestrow {

QCoro::Task<std::optional<SessionSummary>> readStoredSession(std::shared_ptr<SessionStore> store, SessionKey key,
                                                             std::stop_token stop) {
    auto read = [store, key] { return store->session(key); };
    try {
        std::optional<SessionSummary> found = co_await inBackground(stop, read);
        co_return found;
    } catch (const CancellationError&) {
        throw;
    } catch (const std::exception& error) {
        Log::ui.error("a stored session could not be read: {}", Private{std::string(error.what())});
        // The caller sees the same empty value as for a session that isn't stored; only the log
        // tells the two apart.
        co_return std::nullopt;
    }
}

QCoro::Task<SessionSummary> withGivenMarks(std::shared_ptr<SessionStore> store, SessionSummary unstored) {
    auto read = [store, key = unstored.key] { return store->userMarks(key); };
    std::optional<SessionUserMarks> marks;
    try {
        marks = co_await inBackground(read);
    } catch (const CancellationError&) {
        throw;
    } catch (const std::exception& error) {
        Log::ui.error("a session's name and pin could not be read: {}", Private{std::string(error.what())});
    }
    if (!marks) co_return unstored;
    // Read before the summary is moved: within one call the order of the arguments is unspecified,
    // and the provider could already be gone.
    const std::string automatic = SessionWording::unwrittenName(unstored.provider);
    co_return marks->appliedTo(std::move(unstored), automatic);
}

}  // namespace kestrow
