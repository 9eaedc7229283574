/*
 * Builds an instance's persisted name, lists this computer's instances and hashes an instance.
 */
#include "KestrowModel/ProviderInstance.h"

#include <string_view>

namespace kestrow {

std::string ProviderInstance::description() const {
    std::string text(toString(provider));
    if (machine) {
        text += "@" + machine->rawValue();
    }
    return text;
}

std::vector<ProviderInstance> ProviderInstance::allLocal() {
    std::vector<ProviderInstance> instances;
    for (ProviderID provider : allProviderIDs) {
        instances.push_back(ProviderInstance{std::nullopt, provider});
    }
    return instances;
}

}  // namespace kestrow

std::size_t std::hash<kestrow::ProviderInstance>::operator()(const kestrow::ProviderInstance& instance) const noexcept {
    using kestrow::detail::combineHash;
    // The machine's hash is the seed and the provider's text is mixed in after it. Only the two
    // members that equality compares take part, so equal instances hash alike.
    std::size_t seed = kestrow::detail::hashOfMachine(instance.machine);
    return combineHash(seed, std::hash<std::string_view>{}(kestrow::toString(instance.provider)));
}
