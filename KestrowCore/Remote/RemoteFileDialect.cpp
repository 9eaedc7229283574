#include "KestrowCore/Remote/RemoteFileDialect.h"

namespace kestrow {

namespace {

using Report = RemoteConnectReport;

std::optional<RemoteFileDialect::Flavour> flavourOf(const Report& report) {
    if (report.userland == Report::Userland::gnu) return RemoteFileDialect::Flavour::gnu;
    if (report.userland == Report::Userland::bsd && report.stat == Report::StatDialect::bsd) return RemoteFileDialect::Flavour::bsd;
    return std::nullopt;
}

std::optional<std::string> toolPath(const Report& report, const std::string& tool) {
    const auto found = report.toolPaths.find(tool);
    if (found == report.toolPaths.end()) return std::nullopt;
    return found->second;
}

}  // namespace

std::optional<RemoteFileDialect> RemoteFileDialect::of(const Report& report) {
    if (!report.fileTools || !report.fileTools->resolver) return std::nullopt;
    if (report.system.kind == Report::System::Kind::unsupported) return std::nullopt;
    const std::optional<Flavour> flavour = flavourOf(report);
    if (!flavour) return std::nullopt;
    const RemoteFileTools& tools = *report.fileTools;
    RemoteFileDialect dialect;
    dialect.system = report.system.kind;
    dialect.flavour = *flavour;
    dialect.resolver = *tools.resolver;
    dialect.resolvesMissing = tools.resolvesMissing;
    dialect.headTakesNUL = tools.headTakesNUL;
    dialect.digest = tools.digest;
    dialect.base64Decode = tools.base64Decode;
    dialect.copiesAttributes = tools.copiesAttributes();
    dialect.isCaseSensitive = tools.isCaseSensitive.value_or(report.system.kind == Report::System::Kind::linux);
    if (report.runtimeState.kind == Report::RuntimeState::Kind::ready) dialect.runtimeFolder = report.runtimeFolder;
    dialect.home = report.home;
    dialect.git = toolPath(report, "git");
    dialect.moveRefusesFolders = tools.moveRefusesFolders;
    dialect.kestrowFolder = report.runtimeFolder;
    return dialect;
}

std::optional<ReadOnlyCause> RemoteFileDialect::readOnlyCause() const {
    if (!digest) return ReadOnlyCause::noDigestTool;
    if (!base64Decode) return ReadOnlyCause::noBase64Decode;
    if (!runtimeFolder) return ReadOnlyCause::noRuntimeFolder;
    return std::nullopt;
}

std::optional<std::string> RemoteFileDialect::readOnlyReason() const {
    const std::optional<ReadOnlyCause> cause = readOnlyCause();
    if (!cause) return std::nullopt;
    switch (*cause) {
        case ReadOnlyCause::noDigestTool: return "sha256sum, shasum or openssl was not found";
        case ReadOnlyCause::noBase64Decode: return "base64 cannot decode there";
        case ReadOnlyCause::noRuntimeFolder: return "Moorwick's runtime folder there could not be made";
    }
    return std::nullopt;
}

}  // namespace kestrow
