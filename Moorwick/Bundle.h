#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kestrow {

// An installed copy of the application: a folder that can be moved as a whole ("/opt/Moorwick",
// "~/Applications/Moorwick"), made by `cmake --install`. It holds the program at "bin/moorwick",
// the auxiliary programs in "libexec", and "manifest.json", an object whose text members
// "identifier", "version" (the build number) and "shortVersion" (the version people see) name
// this copy.
//
// A program run from a build tree has no bundle: it is a development build.
class Bundle {
public:
    static constexpr std::string_view manifestName = "manifest.json";
    static constexpr std::string_view programPath = "bin/moorwick";
    // The identifier a development build, or a manifest without one, goes by.
    static constexpr std::string_view standardIdentifier = "co.hollowbay.Kestrow";

    // `url` is the bundle's folder, as a folder path.
    explicit Bundle(std::filesystem::path url);

    // The bundle of the running program, found from the path it was started by (its first argument
    // when that names a path, else the kernel's /proc/self/exe), without resolving links, so that
    // a start through a link at another name is seen as such: "<bundle>/bin/<program>" with a
    // manifest in <bundle>. None for a development build.
    static std::optional<Bundle> main(std::string_view argumentZero);
    // The bundle whose program is at `program`, when the folder above its "bin" holds a manifest.
    static std::optional<Bundle> containing(const std::filesystem::path& program);

    const std::filesystem::path& url() const { return url_; }
    std::filesystem::path manifestURL() const { return url_ / manifestName; }
    std::filesystem::path programURL() const { return url_ / programPath; }

    // A text member of the manifest; none when the file cannot be read, is not a JSON object or
    // the member is missing or not text.
    std::optional<std::string> manifestText(std::string_view key) const;
    std::optional<std::string> identifier() const { return manifestText("identifier"); }
    std::optional<std::string> version() const { return manifestText("version"); }
    std::optional<std::string> shortVersion() const { return manifestText("shortVersion"); }

    // The auxiliary program of that name in "libexec", when it is an executable file.
    std::optional<std::filesystem::path> auxiliaryExecutable(std::string_view name) const;

    // The short version and the build number, each where present, joined by one space; none
    // when neither is there.
    static std::optional<std::string> buildText(const std::optional<std::string>& shortVersion,
                                                const std::optional<std::string>& version);

    bool operator==(const Bundle&) const = default;

private:
    std::filesystem::path url_;
};

}  // namespace kestrow
