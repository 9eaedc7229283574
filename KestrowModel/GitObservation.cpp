/*
 * Hashes git readings by value, so that they can serve as keys in unordered containers. Each hash
 * starts from one member and folds the rest in with combineHash, and a nested reading goes in
 * through its own hash, from the observation down to the head. What is hashed must stay within
 * what operator== compares, or equal readings would hash apart.
 */
#include "KestrowModel/GitObservation.h"

#include "KestrowBase/Hash.h"

namespace kestrow {
namespace {

template <class T>
std::size_t hashOf(const T& value) {
    return std::hash<T>{}(value);
}

// None gives 0 and a value is mixed with 1, so that a count of 0, which may itself hash to 0, need
// not look like an absent count.
template <class T>
std::size_t hashOf(const std::optional<T>& value) {
    return value ? detail::combineHash(1, std::hash<T>{}(*value)) : 0;
}

}  // namespace
}  // namespace kestrow

using kestrow::detail::combineHash;

std::size_t std::hash<kestrow::GitHead>::operator()(const kestrow::GitHead& head) const noexcept {
    return combineHash(static_cast<std::size_t>(head.kind), std::hash<std::string>{}(head.name));
}

std::size_t std::hash<kestrow::GitUpstream>::operator()(const kestrow::GitUpstream& upstream) const noexcept {
    std::size_t seed = std::hash<std::string>{}(upstream.name);
    seed = combineHash(seed, kestrow::hashOf(upstream.ahead));
    return combineHash(seed, kestrow::hashOf(upstream.behind));
}

std::size_t std::hash<kestrow::GitChangeCounts>::operator()(const kestrow::GitChangeCounts& counts) const noexcept {
    std::size_t seed = std::hash<std::int64_t>{}(counts.staged);
    seed = combineHash(seed, std::hash<std::int64_t>{}(counts.notStaged));
    seed = combineHash(seed, std::hash<std::int64_t>{}(counts.untracked));
    seed = combineHash(seed, std::hash<std::int64_t>{}(counts.conflicted));
    return combineHash(seed, counts.complete ? 1 : 0);
}

// Counts and reason go in whatever the kind is: the makers leave the unused ones at their
// defaults, so two clean states still agree. Reason has no std::hash of its own and is therefore
// taken apart here.
std::size_t std::hash<kestrow::ChangeState>::operator()(const kestrow::ChangeState& state) const noexcept {
    std::size_t seed = static_cast<std::size_t>(state.kind);
    seed = combineHash(seed, kestrow::hashOf(state.counts));
    seed = combineHash(seed, static_cast<std::size_t>(state.reason.kind));
    return combineHash(seed, std::hash<std::string>{}(state.reason.message));
}

std::size_t std::hash<kestrow::GitStatus>::operator()(const kestrow::GitStatus& status) const noexcept {
    std::size_t seed = std::hash<std::string>{}(status.repositoryName);
    // hash_value agrees with path equality, so "a//b" and "a/b", which compare equal, also hash
    // equal; hashing the path's text would break that.
    seed = combineHash(seed, std::filesystem::hash_value(status.root));
    seed = combineHash(seed, std::filesystem::hash_value(status.gitDirectory));
    seed = combineHash(seed, std::filesystem::hash_value(status.commonGitDirectory));
    seed = combineHash(seed, kestrow::hashOf(status.head));
    seed = combineHash(seed, std::hash<std::int64_t>{}(status.generation));
    seed = combineHash(seed, kestrow::hashOf(status.changes));
    seed = combineHash(seed, kestrow::hashOf(status.upstream));
    return combineHash(seed, status.watchesWorkingTree ? 1 : 0);
}

std::size_t std::hash<kestrow::GitObservation>::operator()(const kestrow::GitObservation& observation) const noexcept {
    std::size_t seed = static_cast<std::size_t>(observation.kind);
    seed = combineHash(seed, std::hash<std::string>{}(observation.text));
    return combineHash(seed, kestrow::hashOf(observation.status));
}
