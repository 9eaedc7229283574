/*
 * A plain value describing a machine's file tools, whose defaults claim nothing: no digest,
 * resolver or decoder, and no optional ability.
 */
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace kestrow {

// Which file tools a machine has, from the connect script's "file-" records.
struct RemoteFileTools {
    enum class Digest { sha256sum, shasum, openssl };
    enum class Resolver { realpath, readlink };
    enum class Copier { gnu, uutils, other };

    std::optional<Digest> digest{};
    std::optional<Resolver> resolver{};
    bool resolvesMissing = false;
    // One of base64DecodeFlags().
    std::optional<std::string> base64Decode{};
    // Starts as other, so copiesAttributes() stays false until a gnu or uutils copier is set.
    Copier copier = Copier::other;
    bool headTakesNUL = false;
    // None means not known, which differs from false: testing the optional itself tells only
    // whether there is an answer.
    std::optional<bool> isCaseSensitive{};
    bool moveRefusesFolders = false;

    static std::optional<Digest> digestFromString(std::string_view text);
    static std::optional<Resolver> resolverFromString(std::string_view text);
    static std::optional<Copier> copierFromString(std::string_view text);
    // "-d", "-D", "--decode".
    static const std::set<std::string>& base64DecodeFlags();
    bool copiesAttributes() const { return copier != Copier::other; }

    bool operator==(const RemoteFileTools&) const = default;
};

}  // namespace kestrow
