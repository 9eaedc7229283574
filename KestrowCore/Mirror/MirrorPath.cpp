#include "KestrowCore/Mirror/MirrorPath.h"

#include "KestrowBase/Sha256.h"

#include <cstdio>

namespace kestrow::MirrorPath {

std::vector<std::string> components(const std::string& path) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t slash = path.find('/', start);
        if (slash == std::string::npos) slash = path.size();
        std::string piece = path.substr(start, slash - start);
        if (piece == "..") {
            if (!parts.empty()) parts.pop_back();
        } else if (!piece.empty() && piece != ".") {
            parts.push_back(std::move(piece));
        }
        start = slash + 1;
    }
    return parts;
}

static std::string joined(const std::vector<std::string>& parts, std::size_t count) {
    std::string text;
    for (std::size_t i = 0; i < count; ++i) text += "/" + parts[i];
    return text.empty() ? "/" : text;
}

std::string normal(const std::string& path) {
    const auto parts = components(path);
    return joined(parts, parts.size());
}

std::optional<std::vector<std::string>> relative(const std::string& path, const std::string& root) {
    const auto rootParts = components(root);
    auto parts = components(path);
    if (parts.size() < rootParts.size()) return std::nullopt;
    for (std::size_t i = 0; i < rootParts.size(); ++i) {
        if (parts[i] != rootParts[i]) return std::nullopt;
    }
    parts.erase(parts.begin(), parts.begin() + static_cast<std::ptrdiff_t>(rootParts.size()));
    return parts;
}

std::string copyName(const std::string& path) {
    const auto parts = components(path);
    const std::string name = parts.empty() ? std::string() : parts.back();
    const std::string parent = joined(parts, parts.empty() ? 0 : parts.size() - 1);
    const Sha256::Digest digest = Sha256::digest(parent);
    std::string folder;
    for (std::size_t i = 0; i < 8; ++i) {
        char pair[3];
        std::snprintf(pair, sizeof pair, "%02x", digest[i]);
        folder += pair;
    }
    return folder + "/" + name;
}

}  // namespace kestrow::MirrorPath
