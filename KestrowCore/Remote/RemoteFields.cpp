#include "KestrowCore/Remote/RemoteFields.h"

namespace kestrow {

std::vector<std::string> remoteFields(const std::string& text, char separator, bool keepEmpty) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (true) {
        const std::size_t at = text.find(separator, start);
        std::string part = text.substr(start, at == std::string::npos ? std::string::npos : at - start);
        if (keepEmpty || !part.empty()) parts.push_back(std::move(part));
        if (at == std::string::npos) return parts;
        start = at + 1;
    }
}

}  // namespace kestrow
