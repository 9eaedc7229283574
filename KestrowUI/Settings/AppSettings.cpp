#include "KestrowUI/Settings/AppSettings.h"

namespace kestrow {

AppSettings::AppSettings(std::shared_ptr<UserDefaults> defaults) : defaults_(std::move(defaults)) {
    if (!defaults_) return;
    foldsEarlierSessions_.set(defaults_->boolean(foldsEarlierSessionsKey).value_or(true));
    fadesIdleOpenSessions_.set(defaults_->boolean(fadesIdleOpenSessionsKey).value_or(false));
    ordersOpenSessionsByActivity_.set(defaults_->boolean(ordersOpenSessionsByActivityKey).value_or(false));
}

void AppSettings::setFoldsEarlierSessions(bool on) {
    if (on == foldsEarlierSessions_.get()) return;
    foldsEarlierSessions_.set(on);
    if (defaults_) defaults_->set(foldsEarlierSessionsKey, on);
}

void AppSettings::setFadesIdleOpenSessions(bool on) {
    if (on == fadesIdleOpenSessions_.get()) return;
    fadesIdleOpenSessions_.set(on);
    if (defaults_) defaults_->set(fadesIdleOpenSessionsKey, on);
}

void AppSettings::setOrdersOpenSessionsByActivity(bool on) {
    if (on == ordersOpenSessionsByActivity_.get()) return;
    ordersOpenSessionsByActivity_.set(on);
    if (defaults_) defaults_->set(ordersOpenSessionsByActivityKey, on);
    if (onOrdersOpenSessionsByActivityChange) {
        auto hook = onOrdersOpenSessionsByActivityChange;
        hook(on);
    }
}

}  // namespace kestrow
