/*
 * Takes slash-separated paths apart and joins them as plain text. The functions that join, split
 * off the parent or name, or work out the relative part first pass the path or folder through
 * trimmed, so "/a/b/" and "/a/b" give them the same answer; homeAbbreviated trims only the home,
 * and components skips empty pieces instead.
 */
#include "KestrowModel/FilePathText.h"

#include "KestrowBase/Text.h"

#include <algorithm>

namespace kestrow::FilePathText {

std::string trimmed(std::string_view path) {
    std::string text(path);
    while (text.size() > 1 && text.back() == '/') {
        text.pop_back();
    }
    return text;
}

bool isPlainName(std::string_view text) {
    return !text.empty() && text != "." && text != ".." && text.find('/') == std::string_view::npos &&
           text.find('\0') == std::string_view::npos;
}

std::string joined(std::string_view folder, std::string_view name) {
    std::string base = trimmed(folder);
    if (base.empty() || base == "/") {
        return "/" + std::string(name);
    }
    base += '/';
    base += name;
    return base;
}

std::string parent(std::string_view path) {
    const std::string text = trimmed(path);
    const std::size_t slash = text.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    if (slash == 0) {
        return "/";
    }
    return text.substr(0, slash);
}

std::string name(std::string_view path) {
    const std::string text = trimmed(path);
    if (text == "/") {
        return text;
    }
    const std::size_t slash = text.rfind('/');
    return slash == std::string::npos ? text : text.substr(slash + 1);
}

std::optional<std::string> relative(std::string_view path, std::string_view root) {
    const std::string text = trimmed(path);
    const std::string base = trimmed(root);
    if (text::canonicallyEqual(text, base)) {
        return std::string();
    }
    // The added "/" keeps siblings out: under the root "/a", "/a/b" gives "b", but "/ab" does not
    // begin with "/a/" and gives none.
    const std::string prefix = base == "/" ? base : base + "/";
    const std::optional<std::size_t> length = text::canonicalPrefixLength(text, prefix);
    if (!length) {
        return std::nullopt;
    }
    // Cuts at the length found in text, not at prefix.size(): canonically equal spellings can
    // differ in length.
    return text.substr(*length);
}

std::string homeAbbreviated(std::string_view path, std::string_view home) {
    const std::string base = trimmed(home);
    if (base.empty() || base == "/" || !path.starts_with(base)) return std::string(path);
    const std::string_view rest = path.substr(base.size());
    // Without this test the home "/home/al" would turn "/home/alan" into "~an".
    if (!rest.empty() && rest.front() != '/') return std::string(path);
    return "~" + std::string(rest);
}

std::vector<std::string> components(std::string_view path) {
    std::vector<std::string> names;
    std::size_t position = 0;
    while (position < path.size()) {
        // The min matters after the last "/": npos + 1 would wrap to 0 and start the loop over.
        const std::size_t end = std::min(path.find('/', position), path.size());
        if (end > position) names.emplace_back(path.substr(position, end - position));
        position = end + 1;
    }
    return names;
}

}  // namespace kestrow::FilePathText
