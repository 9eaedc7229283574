#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kestrow {

class EditorBuffer;
class WorkspaceFiles;

// What a click on a link in a window's Markdown preview does: web and mail links go to the
// desktop; a link naming the previewed file itself answers its fragment, the anchor the preview
// scrolls to; other files open as a terminal's links do, decided off the main thread (on a
// machine after a look there, the path copied when the machine cannot be reached); dead ends beep.
// The one lookup under way is the workspace's `projectLookup`: the next click cancels it, and a
// cancelled lookup stays silent. Main thread only.
namespace WorkspacePreviewLinks {

struct Split {
    std::string path;
    std::optional<std::string> fragment;
    bool operator==(const Split&) const = default;
};

// A link's path (percent escapes decoded, query cut) and fragment (as written); none for a URL
// of a scheme other than "file", or one that does not parse.
std::optional<Split> previewLinkPath(std::string_view link);

// A web or mail link (http, https, mailto) goes to the window's link opener, which says in the
// window when nothing opened it; false, and nothing done, for any other text. A terminal's links
// open the same way.
bool openWebLink(WorkspaceFiles& files, std::string_view link);

// A link of the buffer's preview; answers the anchor to go to in the preview itself.
std::optional<std::string> openPreviewLink(WorkspaceFiles& files, const std::string& link, const EditorBuffer& from);
// The same for a previewed file on this computer.
std::optional<std::string> openPreviewLink(WorkspaceFiles& files, const std::string& link, const std::filesystem::path& file);

}  // namespace WorkspacePreviewLinks

}  // namespace kestrow
