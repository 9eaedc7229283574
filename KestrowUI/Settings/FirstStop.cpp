/*
 * Loads a one-time flag at construction, false without defaults or a stored value, and writes it
 * once, when first set.
 */
#include "KestrowUI/Settings/FirstStop.h"

namespace kestrow {

FirstStop::FirstStop(std::shared_ptr<UserDefaults> defaults) : defaults_(std::move(defaults)) {
    if (defaults_) hasExplained_ = defaults_->boolean(explainedKey).value_or(false);
}

void FirstStop::explained() {
    if (hasExplained_) return;
    hasExplained_ = true;
    if (defaults_) defaults_->set(explainedKey, true);
}

}  // namespace kestrow
