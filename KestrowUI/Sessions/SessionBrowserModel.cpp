#include "KestrowUI/Sessions/SessionBrowserModel.h"

#include "KestrowModel/Log.h"
#include "KestrowUI/Base/StreamBridge.h"

namespace kestrow {

SessionBrowserModel::SessionBrowserModel(std::shared_ptr<SessionStore> store, SessionFilter filter, bool timesLaunch)
    : store_(std::move(store)), filter_(std::move(filter)), timesLaunch_(timesLaunch) {}

SessionBrowserModel::~SessionBrowserModel() = default;

void SessionBrowserModel::setFilter(SessionFilter filter) {
    if (filter == filter_.get()) {
        return;
    }
    filter_.set(std::move(filter));
    if (isStarted()) {
        stop();
        start();
    }
    if (onFilterChange) {
        auto hook = onFilterChange;
        hook();
    }
}

void SessionBrowserModel::start() {
    if (isStarted()) {
        return;
    }
    follower_ = std::make_unique<QObject>();
    bridgeStream<SessionListResult>(follower_.get(), store_->observeSessions(filter_.get()),
                                    [this](SessionListResult result) { deliver(result); });
}

void SessionBrowserModel::stop() { follower_.reset(); }

void SessionBrowserModel::deliver(const SessionListResult& result) {
    if (const auto* failure = std::get_if<KestrowError>(&result)) {
        Log::ui.error("the session list could not be read: {}", Private{failure->message()});
        return;
    }
    rows_.set(std::get<std::vector<SessionSummary>>(result));
    if (onRows) {
        auto hook = onRows;
        hook(rows_.get());
    }
}

}  // namespace kestrow
