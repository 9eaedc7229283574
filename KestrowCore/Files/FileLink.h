#pragma once

#include "KestrowCore/Files/TextLocation.h"
#include "KestrowModel/FilePeek.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kestrow {

// A file path found in text a person points at (a word clicked in a terminal, a link in the
// Markdown preview), with the line and column written after it, and where opening it leads.
//
// Recognition is pure text work: texts compare under canonical equivalence and count characters.
// The local decision of where a link leads reads this computer's file system through the
// functions it is given; the decision for a machine reads nothing but a peek fetched before.
struct FileLink {
    // What a path is on disk.
    enum class Kind { regularFile, executableFile, directory, application, package, other, missing };

    // Where a link leads.
    struct Destination {
        enum class Case {
            // Open the file in the editor, at the location when there is one.
            editor,
            // Open the item with its default application.
            defaultApp,
            // Show the item selected in the file manager.
            revealInFinder,
            // Show the folder in the files panel (machines only).
            revealInPanel,
            // Copy the path (machines only).
            copyPath,
            // The link resolves to nothing that exists.
            nothingThere,
            // The text is not a file link.
            unhandled,
        };

        Case kind = Case::unhandled;
        // Of editor, defaultApp and revealInFinder.
        std::filesystem::path url = {};
        // Of editor.
        std::optional<TextLocation> location = std::nullopt;
        // Of revealInPanel and copyPath.
        std::string path = {};

        static Destination editor(std::filesystem::path url, std::optional<TextLocation> location) {
            return {Case::editor, std::move(url), location, {}};
        }
        static Destination defaultApp(std::filesystem::path url) { return {Case::defaultApp, std::move(url), {}, {}}; }
        static Destination revealInFinder(std::filesystem::path url) {
            return {Case::revealInFinder, std::move(url), {}, {}};
        }
        static Destination revealInPanel(std::string path) { return {Case::revealInPanel, {}, {}, std::move(path)}; }
        static Destination copyPath(std::string path) { return {Case::copyPath, {}, {}, std::move(path)}; }
        static Destination nothingThere() { return {Case::nothingThere, {}, {}, {}}; }
        static Destination unhandled() { return {Case::unhandled, {}, {}, {}}; }

        bool operator==(const Destination&) const = default;
    };

    // The application that would open a URL by default (on Linux its desktop entry's id, such as
    // "org.gnome.TextEditor.desktop"), or none.
    using Handler = std::function<std::optional<std::string>(const std::filesystem::path&)>;

    // As written: absolute, relative, or starting with "~".
    std::string path = {};
    std::optional<TextLocation> location = std::nullopt;

    bool operator==(const FileLink&) const = default;

    // --- Recognition

    // The link written in a piece of text, or none.
    static std::optional<FileLink> parse(std::string_view text);
    // The text without surrounding quotes, brackets and trailing punctuation.
    static std::string stripped(std::string_view text);
    // Whether the text starts like a URL.
    static bool isURL(std::string_view text);
    // Whether a word should be offered as a link.
    static bool looksLikeFileName(std::string_view text);
    // The word under a terminal column, the row given as one text per cell (empty cells never end
    // a word).
    static std::optional<std::string> word(const std::vector<std::string>& cells, std::int64_t column);
    // The paths that are `name` or end in "/" and `name`, in their order.
    static std::vector<std::string> paths(const std::vector<std::string>& paths, std::string_view name);
    // The path as a plain relative path inside a project, or none.
    std::optional<std::string> projectSuffix() const;

    // --- Destinations

    // What is at the path on this computer.
    static Kind kind(const std::filesystem::path& url);
    // The path as a standardized file path: "~" and "~/" name the home folder; a relative path is
    // taken from the base, none without one.
    std::optional<std::filesystem::path> url(const std::optional<std::filesystem::path>& base,
                                             const std::filesystem::path& home) const;
    // Whether the URL is the folder or lies inside it (letter case counts).
    static bool isInside(const std::filesystem::path& url, const std::filesystem::path& folder);
    // Where a link leads on this computer. Without `kind`, `canonical` or `isText` the file system
    // and the content classification answer.
    static Destination destination(std::string_view text, const std::optional<std::filesystem::path>& workingDirectory,
                                   const std::optional<std::filesystem::path>& project,
                                   const std::filesystem::path& home, const Handler& handler,
                                   std::function<Kind(const std::filesystem::path&)> kind = {},
                                   std::function<std::filesystem::path(const std::filesystem::path&)> canonical = {},
                                   std::function<bool(const std::filesystem::path&)> isText = {});
    // The absolute path and location on a machine of the link written in the text.
    static std::optional<std::pair<std::string, std::optional<TextLocation>>> machinePath(
        std::string_view text, const std::optional<std::string>& workingDirectory, const std::string& home);
    // Where a link leads on a machine, from a peek fetched there.
    static Destination destinationOnMachine(const std::string& path, const std::optional<TextLocation>& location,
                                            const std::optional<FilePeek>& peek,
                                            const std::optional<std::string>& project);

    // The applications that run or install what they open rather than show it: terminal
    // emulators, interpreters and package installers, by desktop entry id.
    static const std::vector<std::string>& runningHandlers();
};

}  // namespace kestrow
