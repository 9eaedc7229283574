/*
 * Turns text and JSON into execution ids and back. Both readers go through fromText, which answers
 * none for text that is no UUID, while the JSON reader throws instead.
 */
#include "KestrowModel/ExecutionID.h"

#include <nlohmann/json.hpp>

namespace kestrow {

std::optional<ExecutionID> ExecutionID::fromText(std::string_view text) {
    if (auto uuid = Uuid::parse(text)) {
        return ExecutionID(*uuid);
    }
    return std::nullopt;
}

}  // namespace kestrow

kestrow::ExecutionID nlohmann::adl_serializer<kestrow::ExecutionID>::from_json(const nlohmann::json& json) {
    if (json.is_string()) {
        if (auto execution = kestrow::ExecutionID::fromText(json.get_ref<const std::string&>())) {
            return *execution;
        }
    }
    // A value that is no string and a string that does not parse both end here, so callers handle
    // one exception type.
    throw nlohmann::json::type_error::create(302, "not an execution id", &json);
}

void nlohmann::adl_serializer<kestrow::ExecutionID>::to_json(nlohmann::json& json,
                                                             const kestrow::ExecutionID& execution) {
    json = execution.text();
}
