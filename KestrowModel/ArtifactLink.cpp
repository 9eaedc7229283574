/*
 * Decides whether a text is an absolute web address and whether it belongs to the Claude site.
 * Both public functions go through `parsed`, which finds the scheme and host by cutting the text
 * and never decodes or rewrites it, so `page` gives back the very text it was handed.
 */
#include "KestrowModel/ArtifactLink.h"

#include <algorithm>
#include <cctype>

namespace kestrow::ArtifactLink {

namespace {

// Both are views into the text that was parsed and must not outlive it.
struct Address {
    std::string_view scheme;
    std::string_view host;
};

// Bytes from 0x80 up pass, so addresses with UTF-8 letters are accepted. The parameter is unsigned
// because as a signed char those bytes would be negative and fail the first test.
bool isLinkCharacter(unsigned char c) {
    return c > 0x20 && c != 0x7F && c != '\\' && c != '"' && c != '<' && c != '>';
}

// Scheme and host of an absolute http(s) address, with any user information and port left out.
std::optional<Address> parsed(std::string_view text) {
    if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return isLinkCharacter(static_cast<unsigned char>(c)); })) {
        return std::nullopt;
    }
    const auto schemeEnd = text.find("://");
    if (schemeEnd == std::string_view::npos) return std::nullopt;
    std::string scheme(text.substr(0, schemeEnd));
    // Only this copy is lowered. The scheme handed back keeps its own case, which is why
    // `isClaudePage` compares it ignoring case.
    std::transform(scheme.begin(), scheme.end(), scheme.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (scheme != "https" && scheme != "http") return std::nullopt;
    std::string_view authority = text.substr(schemeEnd + 3);
    // The path, query and fragment go first, so that an "@" or ":" in them is not taken for part
    // of the host.
    authority = authority.substr(0, authority.find_first_of("/?#"));
    // The host follows the last "@": "user@host:8443" becomes "host:8443", and the next step
    // leaves "host". A site name placed before the "@" therefore does not count as the host.
    if (const auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
    std::string_view host = authority.substr(0, authority.find(':'));
    if (host.empty()) return std::nullopt;
    return Address{text.substr(0, schemeEnd), host};
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

}  // namespace

std::optional<std::string> page(std::string_view address) {
    if (!parsed(address)) return std::nullopt;
    return std::string(address);
}

bool isClaudePage(std::string_view address) {
    const auto parts = parsed(address);
    if (!parts || !equalsIgnoringCase(parts->scheme, "https")) return false;
    constexpr std::string_view site = "claude.ai";
    const std::string_view host = parts->host;
    if (equalsIgnoringCase(host, site)) return true;
    // The dot must stand right before the site's 9 characters: in a 13-character host that is
    // index 3, as after "www". Without it, any longer name with the same ending would pass. The
    // size test keeps the index from wrapping below zero and wants something before the dot.
    return host.size() > site.size() + 1 && host[host.size() - site.size() - 1] == '.' &&
           equalsIgnoringCase(host.substr(host.size() - site.size()), site);
}

}  // namespace kestrow::ArtifactLink
