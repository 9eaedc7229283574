#pragma once

#include "KestrowModel/ProviderID.h"
#include "KestrowModel/SessionKey.h"

#include <cstdint>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>

namespace kestrow {

// The one error of the system that reaches people. Each case has a user-facing message (what
// failed, one sentence), an optional underlying description (the reason as it was given: a
// lower-case clause or another error's description; file views and logs show it) and an optional
// recovery suggestion (what alerts and banners show below the message). what() is message().
//
// Errors are equal when their cases and payloads are equal.
//
// To add a case: add it to Kind, add its maker, and give it a message in KestrowError.cpp (the
// switch there does not compile cleanly while a case has no message).
class KestrowError : public std::exception {
public:
    enum class Kind {
        store,
        message,
        wrapped,
        notInstalled,
        unavailable,
        missingFolder,
        launchFailed,
        launchRefused,
        unreadableSource,
        transcriptDeleted,
        nothingSaved,
        cannotResume,
        agentUpdating,
        nothingToRestart,
        processDidNotStop,
        couldNotStop,
        updateNotOffered,
        cannotOpen,
        cannotSave,
        cannotCreate,
        updateFailed,
        unusableProjectName,
        projectNameInUse,
        createFileFailed,
        createFolderFailed,
        renameFailed,
        moveFailed,
        copyFailed,
        removeFailed,
    };

    // A reason clause as a sentence of its own: trimmed, first letter in upper case, and a full
    // stop unless it already ends like a sentence. None for an empty clause.
    static std::optional<std::string> asSentence(const std::string& clause);

    // The session database failed or refused an operation; the reason is its description.
    static KestrowError store(std::string reason);
    // A shell terminal could not be opened, for the reason in a sentence of its own ("This
    // session has no folder yet."), or a reason clause made into one. The sentence is the
    // message; the text as given is the underlying description and text().
    static KestrowError message(std::string sentence);
    // Any other error, carried by its description (what()): the underlying description, and as
    // a sentence the message.
    static KestrowError wrapped(std::string description);
    // `error` itself when it is a KestrowError, else wrapped(error.what()).
    static KestrowError from(const std::exception& error);

    // Agents.
    static KestrowError notInstalled(ProviderID provider);
    static KestrowError unavailable(ProviderID provider, std::string reason);
    static KestrowError launchFailed(ProviderID provider, std::string reason);
    static KestrowError launchRefused(ProviderID provider, std::string reason);
    static KestrowError agentUpdating(ProviderID provider);
    static KestrowError updateNotOffered(ProviderID provider, std::string text);
    // `text` is the command's transcript, shown as details; it is also the underlying description.
    static KestrowError updateFailed(ProviderID provider, std::string text);

    // Sessions.
    static KestrowError missingFolder(std::filesystem::path folder);
    static KestrowError unreadableSource(ProviderID provider, std::filesystem::path file, std::string underlying);
    static KestrowError transcriptDeleted(SessionKey session);
    // A session the agent knows of that never wrote a transcript.
    static KestrowError nothingSaved(SessionKey session);
    static KestrowError cannotResume(ProviderID provider, std::optional<std::string> version);
    static KestrowError nothingToRestart(ProviderID provider);
    static KestrowError processDidNotStop(ProviderID provider);
    static KestrowError couldNotStop(std::int32_t pid, std::optional<std::string> machineName);

    // User projects.
    static KestrowError unusableProjectName();
    static KestrowError projectNameInUse(std::string name);

    // Files: each carries the file's path and `underlying`, a lower-case clause saying why.
    static KestrowError cannotOpen(std::filesystem::path file, std::string underlying);
    static KestrowError cannotSave(std::filesystem::path file, std::string underlying);
    static KestrowError cannotCreate(std::filesystem::path file, std::string underlying);
    static KestrowError createFileFailed(std::filesystem::path file, std::string underlying);
    static KestrowError createFolderFailed(std::filesystem::path folder, std::string underlying);
    static KestrowError renameFailed(std::filesystem::path entry, std::string underlying);
    static KestrowError moveFailed(std::filesystem::path entry, std::string underlying);
    static KestrowError copyFailed(std::filesystem::path item, std::string underlying);
    static KestrowError removeFailed(std::filesystem::path entry, bool trashing, std::string underlying);

    Kind kind() const { return kind_; }
    const std::string& message() const { return message_; }
    const std::optional<std::string>& underlying() const { return underlying_; }
    const std::optional<std::string>& recoverySuggestion() const { return recoverySuggestion_; }
    const char* what() const noexcept override { return message_.c_str(); }

    // Payloads (empty or none where the case carries no such part).
    const std::optional<ProviderID>& provider() const { return payload_.provider; }
    // The folder or file the case names.
    const std::filesystem::path& path() const { return payload_.path; }
    // The carried text: the reason, sentence, description, clause, transcript or name.
    const std::string& text() const { return payload_.text; }
    const std::optional<SessionKey>& sessionKey() const { return payload_.sessionKey; }
    // The agent's version of cannotResume.
    const std::optional<std::string>& version() const { return payload_.version; }
    const std::optional<std::int32_t>& pid() const { return payload_.pid; }
    const std::optional<std::string>& machineName() const { return payload_.machineName; }
    // Whether a failed removal was a move to the Trash.
    bool isTrashing() const { return payload_.trashing; }

    bool operator==(const KestrowError& other) const {
        return kind_ == other.kind_ && payload_ == other.payload_;
    }

private:
    struct Payload {
        std::optional<ProviderID> provider = std::nullopt;
        std::filesystem::path path = {};
        std::string text = {};
        std::optional<SessionKey> sessionKey = std::nullopt;
        std::optional<std::string> version = std::nullopt;
        std::optional<std::int32_t> pid = std::nullopt;
        std::optional<std::string> machineName = std::nullopt;
        bool trashing = false;

        bool operator==(const Payload&) const = default;
    };

    KestrowError(Kind kind, Payload payload);

    Kind kind_;
    Payload payload_;
    std::string message_;
    std::optional<std::string> underlying_;
    std::optional<std::string> recoverySuggestion_;
};

}  // namespace kestrow
