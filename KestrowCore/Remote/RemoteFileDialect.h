#pragma once

#include "KestrowCore/Remote/RemoteConnectReport.h"
#include "KestrowCore/Remote/RemoteFileTools.h"
#include "KestrowModel/ReadOnlyCause.h"

#include <optional>
#include <string>

namespace kestrow {

// One machine's file tools, as every file script there is written for: which forms of find and
// stat, how paths resolve, which SHA-256 tool and base64 decode option, whether cp, head and mv
// are the GNU ones, whether names fold case. Made once per connect; a machine whose tools fit
// neither the GNU nor the BSD forms has none, and its files can be neither listed nor read.
struct RemoteFileDialect {
    enum class Flavour { gnu, bsd };

    RemoteConnectReport::System::Kind system = RemoteConnectReport::System::Kind::linux;
    Flavour flavour = Flavour::gnu;
    RemoteFileTools::Resolver resolver = RemoteFileTools::Resolver::realpath;
    bool resolvesMissing = false;
    bool headTakesNUL = false;
    std::optional<RemoteFileTools::Digest> digest{};
    std::optional<std::string> base64Decode{};
    bool copiesAttributes = false;
    bool isCaseSensitive = true;
    // Present only when the connect found it ready.
    std::optional<std::string> runtimeFolder{};
    std::optional<std::string> home{};
    std::optional<std::string> git{};
    bool moveRefusesFolders = false;
    // The runtime folder as reported, whatever its state.
    std::optional<std::string> kestrowFolder{};

    // None without file tools, without a path resolver, on a system other than Linux and macOS,
    // or with a userland that fits neither flavour.
    static std::optional<RemoteFileDialect> of(const RemoteConnectReport& report);

    // Why files there can be read but not saved, or none: no digest tool, then no base64 decoder,
    // then no ready runtime folder.
    std::optional<ReadOnlyCause> readOnlyCause() const;
    std::optional<std::string> readOnlyReason() const;

    bool operator==(const RemoteFileDialect&) const = default;
};

}  // namespace kestrow
