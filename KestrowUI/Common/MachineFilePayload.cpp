/*
 * Turns pairs of machine and path into JSON text and back. Reading is all or nothing: the first
 * item that fails a check throws away the files already found.
 */
#include "KestrowUI/Common/MachineFilePayload.h"

#include <nlohmann/json.hpp>

namespace kestrow::MachineFilePayload {

std::vector<File> files(std::string_view data) {
    // Exceptions are turned off, so malformed text comes back as a discarded value, which the next
    // line turns into no files.
    const nlohmann::json document = nlohmann::json::parse(data, nullptr, false);
    if (document.is_discarded() || !document.is_array()) return {};
    std::vector<File> found;
    for (const auto& item : document) {
        if (!item.is_object()) return {};
        const auto machine = item.find("machine");
        const auto path = item.find("path");
        if (machine == item.end() || path == item.end() || !machine->is_string() || !path->is_string()) return {};
        const auto id = MachineID::fromRawValue(machine->get_ref<const std::string&>());
        const std::string& text = path->get_ref<const std::string&>();
        if (!id || text.empty()) return {};
        found.emplace_back(*id, text);
    }
    // An empty array also ends up here with no files, so a caller cannot tell it from refused
    // data.
    return found;
}

std::string encoded(const std::vector<File>& files) {
    nlohmann::json array = nlohmann::json::array();
    for (const auto& [machine, path] : files) array.push_back({{"machine", machine.rawValue()}, {"path", path}});
    // Names that are not UTF-8 are written replaced rather than refused.
    return array.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace kestrow::MachineFilePayload
