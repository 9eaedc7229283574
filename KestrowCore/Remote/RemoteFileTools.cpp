/*
 * Turns the words for a digest tool, a path resolver and a copier into enum values by exact,
 * case-sensitive match; a word outside the list gives none, not a nearest match.
 */
#include "KestrowCore/Remote/RemoteFileTools.h"

namespace kestrow {

std::optional<RemoteFileTools::Digest> RemoteFileTools::digestFromString(std::string_view text) {
    if (text == "sha256sum") return Digest::sha256sum;
    if (text == "shasum") return Digest::shasum;
    if (text == "openssl") return Digest::openssl;
    return std::nullopt;
}

std::optional<RemoteFileTools::Resolver> RemoteFileTools::resolverFromString(std::string_view text) {
    if (text == "realpath") return Resolver::realpath;
    if (text == "readlink") return Resolver::readlink;
    return std::nullopt;
}

std::optional<RemoteFileTools::Copier> RemoteFileTools::copierFromString(std::string_view text) {
    if (text == "gnu") return Copier::gnu;
    if (text == "uutils") return Copier::uutils;
    // "other" is an answer in its own right, while an unknown word gives none.
    if (text == "other") return Copier::other;
    return std::nullopt;
}

// Built once, on the first call, so the reference stays valid for later callers.
const std::set<std::string>& RemoteFileTools::base64DecodeFlags() {
    static const std::set<std::string> flags{"-d", "-D", "--decode"};
    return flags;
}

}  // namespace kestrow
