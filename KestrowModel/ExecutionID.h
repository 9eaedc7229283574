#pragma once

#include "KestrowBase/Uuid.h"

#include <compare>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace kestrow {

// The identity of one running program: an agent, a shell or the console. Whoever asks for a
// launch makes a fresh one (ExecutionID::random()) and passes it in.
//
// Its text is the UUID's 36-character form in lower case; that text names the tmux session
// ("ks-" and the text), the launch folder and KESTROW_EXECUTION_ID, and appears in log lines.
// Reading it back accepts either letter case.
class ExecutionID {
public:
    explicit ExecutionID(const Uuid& uuid) : uuid_(uuid) {}

    static ExecutionID random() { return ExecutionID(Uuid::random()); }
    static std::optional<ExecutionID> fromText(std::string_view text);

    const Uuid& uuid() const { return uuid_; }
    std::string text() const { return uuid_.lowercaseText(); }

    auto operator<=>(const ExecutionID&) const = default;

private:
    Uuid uuid_;
};

}  // namespace kestrow

template <>
struct std::hash<kestrow::ExecutionID> {
    std::size_t operator()(const kestrow::ExecutionID& execution) const noexcept {
        return std::hash<kestrow::Uuid>{}(execution.uuid());
    }
};

// Coded as its text; decoding anything that is not such a text throws
// nlohmann::json::type_error.
template <>
struct nlohmann::adl_serializer<kestrow::ExecutionID> {
    static kestrow::ExecutionID from_json(const nlohmann::json& json);
    static void to_json(nlohmann::json& json, const kestrow::ExecutionID& execution);
};
