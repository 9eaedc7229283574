/*
 * Follows links clicked in a file preview, whether the previewed file is on this computer or on
 * another machine. Each click first cancels the pending lookup, then tries the link as a web or
 * mail address, and only then splits it into path and fragment. A link that leads back to the
 * previewed file returns its fragment to the caller. Other paths are looked up in a coroutine kept
 * in the workspace's single lookup slot, so that slow file access stays off the window's thread.
 * That coroutine ends by handing a destination to the workspace, or by a beep when nothing can be
 * opened.
 */
#include "KestrowUI/Files/WorkspacePreviewLinks.h"

#include "KestrowBase/Text.h"
#include "KestrowCore/Files/FileLink.h"
#include "KestrowCore/Files/FilePaths.h"
#include "KestrowCore/Markdown/MarkdownPreview.h"
#include "KestrowModel/FilePathText.h"
#include "KestrowModel/ProjectFileSystem.h"
#include "KestrowUI/Base/InBackground.h"
#include "KestrowUI/Editor/EditorBuffer.h"
#include "KestrowUI/Editor/FileServices.h"
#include "KestrowUI/Files/WorkspaceFiles.h"

#include <QDir>
#include <QUrl>

namespace kestrow::WorkspacePreviewLinks {

namespace {

std::string trimmedLink(std::string_view link) {
    const std::size_t first = link.find_first_not_of(" \t\r\n");
    // A blank link becomes an empty string here; without this return, substr would be given npos
    // as its start and throw.
    if (first == std::string_view::npos) return {};
    const std::size_t last = link.find_last_not_of(" \t\r\n");
    // For " a.md\n", first is 1 and last is 4, so the length is 4 - 1 + 1 = 4 and "a.md" remains.
    return std::string(link.substr(first, last - first + 1));
}

std::string lowerASCII(std::string text) {
    // The cast matters because std::tolower is undefined for negative values, which a plain char
    // holds for non-ASCII bytes where char is signed.
    for (char& c : text) c = char(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

std::optional<QUrl> parsedURL(const std::string& text) {
    const QUrl url(QString::fromStdString(text), QUrl::StrictMode);
    if (!url.isValid()) return std::nullopt;
    return url;
}

// Web and mail links go to the desktop; true when the link was one.
bool isWebOrMail(const std::optional<QUrl>& url) {
    if (!url) return false;
    const std::string scheme = lowerASCII(url->scheme().toStdString());
    return scheme == "http" || scheme == "https" || scheme == "mailto";
}

std::string percentDecoded(const std::string& text) {
    const QByteArray decoded = QByteArray::fromPercentEncoding(QByteArray::fromStdString(text));
    // Escapes that do not form UTF-8 leave the path as written.
    const QString asText = QString::fromUtf8(decoded);
    // Decoding invalid UTF-8 puts in replacement characters, so the round trip no longer matches.
    // "%FF" decodes to the byte FF, comes back as EF BF BD, and is therefore returned still
    // written as "%FF".
    if (asText.toUtf8() != decoded) return text;
    return decoded.toStdString();
}

bool isUnreachable(const ProjectFileError& error) {
    using Kind = ProjectFileError::Kind;
    // For these kinds the lookup on another machine copies the path instead of beeping.
    return error.kind() == Kind::notConnected || error.kind() == Kind::noAnswer || error.kind() == Kind::tooManyChannels;
}

// Beeps unless the lookup was cancelled: by a newer click, or by its workspace going.
void beepUnlessStopped(WorkspaceFiles* files, const std::stop_token& stop) {
    if (!stop.stop_requested() && files->beep) files->beep();
}

void openWebLink(WorkspaceFiles& files, const QUrl& link) {
    // A set openLink handler replaces the desktop, so a link goes to one or the other and not to
    // both.
    if (files.openLink) {
        files.openLink(link);
    } else {
        files.desktop.open(link);
    }
}

}  // namespace

bool openWebLink(WorkspaceFiles& files, std::string_view link) {
    const std::string text = trimmedLink(link);
    const auto url = parsedURL(text);
    // Returning false has no side effects, so callers can go on to treat the same text as a file
    // path.
    if (!FileLink::isURL(text) || !isWebOrMail(url)) return false;
    openWebLink(files, *url);
    return true;
}

// Yields nothing for a URL whose scheme is not file. The path comes back percent-decoded, while
// the fragment stays encoded or as written; it is absent without a '#', and empty when the link
// ends in one.
std::optional<Split> previewLinkPath(std::string_view link) {
    const std::string text = trimmedLink(link);
    if (FileLink::isURL(text)) {
        const auto url = parsedURL(text);
        if (!url || url->scheme().isEmpty()) return std::nullopt;
        if (lowerASCII(url->scheme().toStdString()) != "file") return std::nullopt;
        std::optional<std::string> fragment;
        if (url->hasFragment()) fragment = url->fragment(QUrl::FullyEncoded).toStdString();
        return Split{url->path(QUrl::FullyDecoded).toStdString(), fragment};
    }
    std::optional<std::string> fragment;
    std::string path = text;
    // The text is cut at '#' and '?' before decoding, so escaped ones stay part of the name:
    // "a%23b.md?x=1#top" gives the fragment "top", then "a%23b.md", and finally the path "a#b.md".
    if (const auto hash = text.find('#'); hash != std::string::npos) {
        fragment = text.substr(hash + 1);
        path = text.substr(0, hash);
    }
    if (const auto query = path.find('?'); query != std::string::npos) path.resize(query);
    return Split{percentDecoded(path), fragment};
}

// Returns a fragment only when the link leads back to the previewed file and carries one. Nothing
// is returned for a link that was opened, failed or is still being looked up. A buffer without a
// machine goes to the overload for local files.
std::optional<std::string> openPreviewLink(WorkspaceFiles& files, const std::string& link, const EditorBuffer& from) {
    if (!from.machine()) return openPreviewLink(files, link, from.resolvedURL.get());
    // Cancelling comes before any early return, so even a web link or a beep ends the previous
    // click's lookup.
    files.projectLookup.cancel();
    files.projectLookup = UITask();
    const std::string text = trimmedLink(link);
    if (openWebLink(files, text)) return std::nullopt;
    const auto split = previewLinkPath(text);
    if (!split) {
        if (files.beep) files.beep();
        return std::nullopt;
    }
    if (split->path.empty()) return split->fragment;
    const MachineID machine = *from.machine();
    const std::string working = FilePathText::parent(from.resolvedLocation.get().path);
    const auto& root = files.rootLocation.get();
    const bool rootOnMachine = root && root->machine == machine;
    // The home folder is known at this point only if the workspace root is on the same machine and
    // has a file system.
    const std::optional<std::string> home =
        rootOnMachine && files.rootFileSystem() ? std::optional(files.rootFileSystem()->home()) : std::nullopt;
    if (const auto resolved = FileLink::machinePath(split->path, working, home.value_or("/"))) {
        // With home unknown, "~" was resolved against the fallback "/", so a match with the
        // previewed file could be false. Such links go on to the lookup, which has the real home.
        const bool homeUnknown = split->path.starts_with('~') && !home;
        if (!homeUnknown && (resolved->first == from.location.get().path || resolved->first == from.resolvedLocation.get().path)) {
            return split->fragment;
        }
    }
    const std::optional<std::string> project = rootOnMachine ? std::optional(root->path) : std::nullopt;
    const FileSystems fileSystems = files.services() ? files.services()->fileSystems() : FileSystems();
    // The task lives in the workspace's lookup slot, which cancels it when the workspace goes or
    // the next link is clicked; after every wait it acts only when it was not cancelled.
    // What the click opens takes the keyboard under the click, unless the person acted since.
    auto looking = [self = &files, fileSystems, machine, path = split->path, working, project,
                    clicked = KeyboardAsk<>::now()](std::stop_token stop) -> QCoro::Task<> {
        std::shared_ptr<const ProjectFileSystem> fileSystem;
        if (fileSystems.remote) fileSystem = co_await fileSystems.remote(machine);
        if (stop.stop_requested()) co_return;
        if (!fileSystem) {
            beepUnlessStopped(self, stop);
            co_return;
        }
        // Resolved again because the earlier attempt may have used the fallback home.
        const auto resolved = FileLink::machinePath(path, working, fileSystem->home());
        if (!resolved) {
            beepUnlessStopped(self, stop);
            co_return;
        }
        // Capturing the shared pointer keeps the file system alive for as long as the background
        // work holds this callable.
        auto peeking = [fileSystem, target = resolved->first] { return fileSystem->peek(target); };
        std::optional<FilePeek> peek;
        try {
            peek = co_await inBackground(stop, peeking);
        } catch (const CancellationError&) {
            // Leaves without touching self, since the workspace may be what cancelled the task.
            co_return;
        } catch (const ProjectFileError& error) {
            if (stop.stop_requested()) co_return;
            // When the machine can't be asked about the path, the person gets the path on the
            // pasteboard, if that handler is set.
            if (isUnreachable(error)) {
                if (self->copyToPasteboard) self->copyToPasteboard(resolved->first);
                if (self->onCopiedPath) self->onCopiedPath(machine);
            } else {
                beepUnlessStopped(self, stop);
            }
            co_return;
        } catch (const std::exception&) {
            beepUnlessStopped(self, stop);
            co_return;
        }
        if (stop.stop_requested()) co_return;
        const auto destination = FileLink::destinationOnMachine(resolved->first, resolved->second, peek, project);
        if (!self->go(destination, machine, clicked)) beepUnlessStopped(self, stop);
    };
    files.projectLookup = UITask(std::move(looking), "follow a preview link");
    return std::nullopt;
}

// The counterpart for a previewed file on this computer, where relative links start from the
// file's own folder.
std::optional<std::string> openPreviewLink(WorkspaceFiles& files, const std::string& link, const std::filesystem::path& file) {
    files.projectLookup.cancel();
    files.projectLookup = UITask();
    const std::string text = trimmedLink(link);
    if (openWebLink(files, text)) return std::nullopt;
    const auto split = previewLinkPath(text);
    if (!split || split->path.empty()) {
        if (files.beep) files.beep();
        return std::nullopt;
    }
    const std::filesystem::path working = file.parent_path();
    const std::filesystem::path home = QDir::homePath().toStdString();
    const auto parsed = FileLink::parse(split->path);
    const auto target = parsed ? parsed->url(working, home) : std::nullopt;
    // The window's thread does not resolve links: the previewed file is known by its resolved
    // path, and a link naming it through another link is opened as a file.
    if (target && FilePaths::key(FilePaths::standardized(*target)) == FilePaths::key(FilePaths::standardized(file))) {
        return split->fragment;
    }
    auto deciding = [self = &files, path = split->path, working, home, project = files.root(), handler = files.fileHandler,
                     clicked = KeyboardAsk<>::now()](std::stop_token stop) -> QCoro::Task<> {
        // Captures copies, so the background work reads no workspace state while the window's
        // thread may be changing it.
        auto decide = [path, working, home, project, handler] {
            return FileLink::destination(path, working, project, home, handler);
        };
        FileLink::Destination destination;
        try {
            destination = co_await inBackground(stop, decide);
        } catch (const CancellationError&) {
            co_return;
        }
        // Must come before self is used, because a cancelled task may have outlived its workspace.
        if (stop.stop_requested()) co_return;
        if (!self->go(destination, std::nullopt, clicked)) beepUnlessStopped(self, stop);
    };
    files.projectLookup = UITask(std::move(deciding), "follow a preview link");
    return std::nullopt;
}

}  // namespace kestrow::WorkspacePreviewLinks
