/*
 * Checks a typed folder path on a remote machine and can make the folder when it is missing.
 * setPath() starts a check after a pause and submit() starts one at once; the answer decides what
 * chosen(), folderToMake() and message() return. makeFolder() makes the missing folder and then
 * submits again, so success is shown by a new check rather than assumed. Results that arrive after
 * the path has changed are dropped, and the tasks hold the model weakly while they wait.
 */
#include "KestrowUI/Machines/RemoteFolderModel.h"

#include "KestrowBase/Task.h"
#include "KestrowBase/Text.h"
#include "KestrowModel/ProjectFileError.h"
#include "KestrowUI/Machines/MachineWording.h"

#include <exception>
#include <vector>

namespace kestrow {

namespace {

// Empty parts are left out, so "/srv//app/" gives "srv" and "app", and "/" gives nothing.
std::vector<std::string> parts(const std::string& path) {
    std::vector<std::string> result;
    std::string part;
    for (char c : path) {
        if (c == '/') {
            if (!part.empty()) result.push_back(std::move(part));
            // A moved-from string has no guaranteed content, so it is emptied before the next part
            // is collected.
            part.clear();
        } else {
            part += c;
        }
    }
    if (!part.empty()) result.push_back(std::move(part));
    return result;
}

// Whole parts are compared: "/a/../b" has one, "/a..b" has not.
bool hasDotPart(const std::string& path) {
    for (const auto& part : parts(path)) {
        if (part == "." || part == "..") return true;
    }
    return false;
}

}  // namespace

std::shared_ptr<RemoteFolderModel> RemoteFolderModel::make(MachineID machine, std::string machineName, std::string path,
                                                           std::optional<std::string> home, std::optional<Make> makeFolder,
                                                           LookUp lookUp, std::shared_ptr<AwaitableClock> timers) {
    return std::shared_ptr<RemoteFolderModel>(new RemoteFolderModel(std::move(machine), std::move(machineName),
                                                                    std::move(path), std::move(home),
                                                                    std::move(makeFolder), std::move(lookUp),
                                                                    std::move(timers)));
}

RemoteFolderModel::RemoteFolderModel(MachineID id, std::string name, std::string path, std::optional<std::string> homeFolder,
                                     std::optional<Make> makeFolder, LookUp lookUp, std::shared_ptr<AwaitableClock> timers)
    : machine(std::move(id)),
      machineName(std::move(name)),
      home(std::move(homeFolder)),
      path_(std::move(path)),
      make_(std::move(makeFolder)),
      lookUp_(std::move(lookUp)),
      timers_(std::move(timers)) {}

std::string RemoteFolderModel::trimmedPath() const { return text::trimmed(path_.get()); }

// Any real change to the text drops the old answer and the old make failure at once, since both
// belong to the previous path. Setting the same text again leaves a running check undisturbed.
void RemoteFolderModel::setPath(std::string text) {
    if (text == path_.get()) return;
    path_.set(std::move(text));
    check_.cancel();
    asked_.reset();
    answer_.set(Answer{});
    makeFailure_.set(std::nullopt);
    if (!trimmedPath().empty()) startCheck(true);
}

void RemoteFolderModel::submit() {
    check_.cancel();
    startCheck(false);
}

void RemoteFolderModel::startCheck(bool afterPause) {
    std::weak_ptr<RemoteFolderModel> weak = weak_from_this();
    auto body = [weak, afterPause](std::stop_token stop) -> QCoro::Task<> {
        auto self = weak.lock();
        if (!self) co_return;
        if (afterPause) {
            auto timers = self->timers_;
            // The strong reference is given up during the pause, so a waiting check doesn't keep
            // the model alive.
            self.reset();
            co_await timers->sleep(checkPause, stop);
            self = weak.lock();
            if (!self || stop.stop_requested()) co_return;
        }
        // Read after the pause, so the check asks about the path as it is now.
        const std::string asked = self->trimmedPath();
        if (asked.empty()) {
            self->answer_.set(Answer{});
            co_return;
        }
        self->asked_ = asked;
        self->answer_.set(Answer{Answer::Kind::checking, {}});
        // Copied out of the model, which may be destroyed while the lookup runs.
        auto lookUp = self->lookUp_;
        const MachineID machine = self->machine;
        self.reset();
        RemoteFolderAnswer answer = co_await lookUp(asked, machine);
        self = weak.lock();
        if (!self || stop.stop_requested()) co_return;
        // If "/srv" was asked about and the text has become "/srv/app", the answer for "/srv" is
        // dropped. setPath() also resets asked_, so an old answer isn't taken just because the
        // text was changed back.
        if (self->asked_ != asked || self->trimmedPath() != asked) co_return;
        self->answer_.set(Answer{Answer::Kind::answered, std::move(answer)});
    };
    check_ = UITask(std::move(body), "remote folder check");
}

// Gives the text of the lookup's answer, which need not be the path as typed.
std::optional<std::string> RemoteFolderModel::chosen() const {
    const auto& current = answer_.get();
    if (current.kind == Answer::Kind::answered && current.answer.kind == RemoteFolderAnswer::Kind::exists) {
        return current.answer.text;
    }
    return std::nullopt;
}

// Has a value only when making is offered, this path isn't being made already, the check found it
// missing, and absolute() can resolve it.
std::optional<std::string> RemoteFolderModel::folderToMake() const {
    if (!make_ || isMaking()) return std::nullopt;
    const auto& current = answer_.get();
    if (current.kind != Answer::Kind::answered || current.answer.kind != RemoteFolderAnswer::Kind::missing) {
        return std::nullopt;
    }
    return absolute(trimmedPath(), home);
}

// Concerns the path now in the field: while "/a" is being made, typing "/b" turns this false.
bool RemoteFolderModel::isMaking() const {
    const auto& making = makingPath_.get();
    return making && *making == trimmedPath();
}

std::optional<std::string> RemoteFolderModel::message() const {
    const auto& current = answer_.get();
    if (current.kind != Answer::Kind::answered) return std::nullopt;
    switch (current.answer.kind) {
        case RemoteFolderAnswer::Kind::exists:
            return std::nullopt;
        case RemoteFolderAnswer::Kind::unknown:
            if (current.answer.text.empty()) return machineName + " didn't answer, so the folder could not be checked.";
            return machineName + " didn't answer, so the folder could not be checked: " + current.answer.text;
        case RemoteFolderAnswer::Kind::missing: {
            // A failed attempt to make the folder replaces the general sentence until setPath()
            // clears it.
            if (const auto& failure = makeFailure_.get()) return *failure;
            std::string text = "No folder at that path on " + machineName + ".";
            if (make_ && !absolute(trimmedPath(), home)) text += " " + unmakeable(trimmedPath(), home, machineName);
            return text;
        }
    }
    return std::nullopt;
}

void RemoteFolderModel::makeFolder() {
    const auto target = folderToMake();
    if (!target || !make_) return;
    const std::string typed = trimmedPath();
    makingPath_.set(typed);
    makeFailure_.set(std::nullopt);
    std::weak_ptr<RemoteFolderModel> weak = weak_from_this();
    // Everything the call needs is copied, so the model isn't touched until it is locked again
    // after the await.
    auto body = [weak, typed, folder = *target, make = *make_, machine = machine,
                 name = machineName](std::stop_token) -> QCoro::Task<> {
        std::optional<std::string> failure;
        try {
            co_await make(folder, machine);
        } catch (...) {
            // Cancellation is caught here too and becomes a sentence, so the steps below still run
            // and makingPath_ is not left set.
            failure = whyNotMade(std::current_exception(), folder, name);
        }
        auto self = weak.lock();
        if (!self) co_return;
        // Another make may have started for a different path; its entry must stay.
        if (self->makingPath_.get() == typed) self->makingPath_.set(std::nullopt);
        if (self->trimmedPath() != typed) co_return;
        // On success this is empty and the new check reports the folder. On failure the check
        // keeps the message, because submit() doesn't clear it.
        self->makeFailure_.set(failure);
        self->submit();
    };
    making_ = UITask(std::move(body), "remote folder make");
}

// With home "/home/dev", "~/src" and "src" both give "/home/dev/src", and "~" gives "/home/dev".
// "~bob/src" gives nothing, and neither does a relative path while home is unknown or not
// absolute.
std::optional<std::string> RemoteFolderModel::absolute(const std::string& path, const std::optional<std::string>& home) {
    std::string full;
    if (path.starts_with('/')) {
        full = path;
    } else if (path == "~" || path.starts_with("~/") || !path.starts_with('~')) {
        if (!home || !home->starts_with('/')) return std::nullopt;
        const std::string rest = path.starts_with('~') ? path.substr(1) : "/" + path;
        full = *home + "/" + rest;
    } else {
        return std::nullopt;
    }
    if (full.find('\0') != std::string::npos || hasDotPart(full)) return std::nullopt;
    std::string joined;
    // Rejoining the parts removes doubled and trailing slashes. The result is empty only for a
    // path made of slashes, which stands for the root.
    for (const auto& part : parts(full)) joined += "/" + part;
    return joined.empty() ? "/" : joined;
}

std::string RemoteFolderModel::whyNotMade(const std::exception_ptr& error, const std::string& target,
                                          const std::string& machineName) {
    // Rethrowing sorts the error by type. The specific types come before std::exception, which
    // would otherwise take those derived from it.
    const ProjectFileError refusal = [&] {
        try {
            std::rethrow_exception(error);
        } catch (const ProjectFileError& file) {
            return file;
        } catch (const CancellationError&) {
            return ProjectFileError::failed("it was stopped before " + machineName + " answered");
        } catch (const std::exception& other) {
            return ProjectFileError::failed(other.what());
        } catch (...) {
            return ProjectFileError::failed("an unknown error");
        }
    }();
    const std::vector<std::string> pieces = parts(target);
    // Names the folder by its last part, "app" for "/srv/app"; the root has no parts and is named
    // in full.
    const std::string entry = pieces.empty() ? target : pieces.back();
    return notMadeSentence(MachineWording::whyNotChanged(refusal, entry, machineName, std::nullopt));
}

std::string RemoteFolderModel::notMadeSentence(const std::string& reason) {
    return "The folder could not be made: " + reason + ".";
}

// Explains a path that absolute() refused. Dot parts are tested first, so "~/../x" gets that
// reason even when the home folder is unknown too.
std::string RemoteFolderModel::unmakeable(const std::string& path, const std::optional<std::string>&,
                                          const std::string& machineName) {
    if (hasDotPart(path)) return "Make Folder can't make a path with \u201c.\u201d or \u201c..\u201d in it.";
    if (path.starts_with('~') && path != "~" && !path.starts_with("~/")) {
        return "Make Folder needs a path that starts with / or ~/.";
    }
    return machineName + "'s home folder isn't known yet, so Make Folder needs a path that starts with /.";
}

}  // namespace kestrow
