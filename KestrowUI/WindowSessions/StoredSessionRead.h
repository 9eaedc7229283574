#pragma once

#include "KestrowModel/SessionKey.h"
#include "KestrowModel/SessionStore.h"
#include "KestrowModel/SessionSummary.h"

#include <QCoro/QCoroTask>

#include <memory>
#include <optional>
#include <stop_token>
#include <string>

namespace kestrow {

// The store's summary for a key, read on a worker. The window's sessions treat a summary the
// store cannot read as not stored (the failure is logged): they go on with what they have. A stop ends the wait with the
// cancellation, which goes on to the caller.
QCoro::Task<std::optional<SessionSummary>> readStoredSession(std::shared_ptr<SessionStore> store, SessionKey key,
                                                             std::stop_token stop = {});

// A tab of a session the store has no row for (its agent saved nothing), titled and pinned as the
// person marked its key. Marks the store cannot read leave the tab as it was (the failure is
// logged).
QCoro::Task<SessionSummary> withGivenMarks(std::shared_ptr<SessionStore> store, SessionSummary unstored);

}  // namespace kestrow
