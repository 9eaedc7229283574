#pragma once

#include "KestrowModel/MachineID.h"
#include "KestrowModel/RemoteFolderAnswer.h"
#include "KestrowUI/Base/AwaitableClock.h"
#include "KestrowUI/Base/Observable.h"
#include "KestrowUI/Base/UITask.h"

#include <QCoro/QCoroTask>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace kestrow {

// The model behind the sheet in which a folder on a machine is typed: it checks the typed path on
// the machine after a pause in typing, makes a missing folder when allowed, and words the
// answers. The path reaches the machine only as an argument of the check and make operations,
// never as script text. Main thread only; its tasks hold it weakly.
class RemoteFolderModel : public std::enable_shared_from_this<RemoteFolderModel> {
public:
    struct Answer {
        enum class Kind { none, checking, answered };
        Kind kind = Kind::none;
        RemoteFolderAnswer answer{};
        bool operator==(const Answer&) const = default;
    };
    // Asks the machine about a folder (trimmed text as typed; "~" is the machine's to expand).
    using LookUp = std::function<QCoro::Task<RemoteFolderAnswer>(std::string path, MachineID machine)>;
    // Makes an absolute folder and every missing folder above it; throws with the reason.
    using Make = std::function<QCoro::Task<>(std::string path, MachineID machine)>;

    static constexpr std::chrono::milliseconds checkPause{500};

    static std::shared_ptr<RemoteFolderModel> make(MachineID machine, std::string machineName, std::string path,
                                                   std::optional<std::string> home, std::optional<Make> makeFolder,
                                                   LookUp lookUp, std::shared_ptr<AwaitableClock> timers);

    const MachineID machine;
    const std::string machineName;
    const std::optional<std::string> home;

    const std::string& path() const { return path_.get(); }
    // A different text cancels the check under way and checks the new one after a pause.
    void setPath(std::string path);
    const Answer& answer() const { return answer_.get(); }
    bool canMake() const { return make_.has_value(); }
    // Checks the current text at once.
    void submit();

    std::optional<std::string> chosen() const;
    std::optional<std::string> folderToMake() const;
    bool isMaking() const;
    std::optional<std::string> message() const;
    void makeFolder();

    // One base for making and checking: "/…" as typed; "~", "~/…" and relative paths under a
    // known absolute home; no "." or ".." part and no NUL. None for anything else.
    static std::optional<std::string> absolute(const std::string& path, const std::optional<std::string>& home);
    static std::string unmakeable(const std::string& path, const std::optional<std::string>& home,
                                  const std::string& machineName);
    // The words of a failed Make Folder of the absolute path `target`, a sentence naming the
    // machine where the error is one of its file system's.
    static std::string whyNotMade(const std::exception_ptr& error, const std::string& target,
                                  const std::string& machineName);
    // A folder on a computer that could not be made, for the reason worded for that computer.
    static std::string notMadeSentence(const std::string& reason);

private:
    RemoteFolderModel(MachineID machine, std::string machineName, std::string path, std::optional<std::string> home,
                      std::optional<Make> makeFolder, LookUp lookUp, std::shared_ptr<AwaitableClock> timers);
    std::string trimmedPath() const;
    void startCheck(bool afterPause);

    Observable<std::string> path_;
    Observable<Answer> answer_;
    Observable<std::optional<std::string>> makingPath_;
    Observable<std::optional<std::string>> makeFailure_;
    std::optional<Make> make_;
    LookUp lookUp_;
    std::shared_ptr<AwaitableClock> timers_;
    std::optional<std::string> asked_;
    UITask check_;
    UITask making_;
};

}  // namespace kestrow
