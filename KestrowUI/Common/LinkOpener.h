#pragma once

#include <QUrl>

#include <QCoro/QCoroTask>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace kestrow {

// How a window opens a link the person clicked. Links come from program output and from remote
// machines, so a click is trusted only as far as the link is harmless: web and mail links open,
// a local file opens only when opening cannot run it (it is neither executable nor a launcher;
// those are shown in the file manager instead), and anything else is asked about first. Nothing
// here is called but on a click. Main thread only.
class LinkOpener {
public:
    enum class Action {
        open,    // hand the link to the default application
        reveal,  // show the file selected in the file manager
        ask,     // open only once the person agrees
        nothing, // the file is not there
    };

    struct Decision {
        Action action = Action::ask;
        // The link to open, or the file to reveal.
        QUrl target;
        bool operator==(const Decision&) const = default;
    };

    // What a click on the link does; reads the file system for a local file, so call it off the
    // main thread for one.
    static Decision decide(const QUrl& link, const std::filesystem::path& home);

    // The effects, replaceable in tests.
    std::function<bool(const QUrl&)> openExternally;
    std::function<bool(const QUrl&)> showInFileManager;
    // Answers whether the person agrees to open the link; awaited, so a question stays open
    // without holding the window's thread.
    std::function<QCoro::Task<bool>(QUrl)> confirm;
    std::filesystem::path home;

    // The desktop's own effects: the default application, the file manager over D-Bus (else the
    // file's folder opened), an alert for the question.
    static LinkOpener system();

    // Opens as decided. A local file is looked at off the main thread first, so a hung mount never
    // holds the window; a link asked about first opens once the person agrees. When no program
    // took the link, `failed` gets the sentence that says so (the window shows it, as a click
    // that did nothing would leave the person guessing).
    void open(const QUrl& link, std::function<void(std::string)> failed = {}) const;
};

}  // namespace kestrow
