#include "KestrowUI/WindowSessions/StoredSessionRead.h"

#include "KestrowModel/Log.h"
#include "KestrowUI/Base/InBackground.h"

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
        co_return std::nullopt;
    }
}

}  // namespace kestrow
