#pragma once

#include "KestrowModel/MachineCheck.h"
#include "KestrowModel/MachineID.h"
#include "KestrowModel/SignInCommand.h"
#include "KestrowUI/Base/Observable.h"
#include "KestrowUI/Base/UITask.h"

#include <QCoro/QCoroTask>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace kestrow {

class MachineService;
class MachinesModel;

// The model behind the Add Remote Computer sheet: what the person typed, a test of the
// destination read from the machine service's check stream into one line per item, and the add.
// It stores nothing itself. Main thread only; its tasks hold it weakly.
class AddMachineModel : public std::enable_shared_from_this<AddMachineModel> {
public:
    struct Phase {
        enum class Kind { finished, editing, checking, adding };
        Kind kind = Kind::editing;
        bool canAdd = false;  // for finished
        static Phase finished(bool canAdd) { return {Kind::finished, canAdd}; }
        static Phase editing() { return {}; }
        static Phase checking() { return {Kind::checking}; }
        static Phase adding() { return {Kind::adding}; }
        bool operator==(const Phase& other) const {
            return kind == other.kind && (kind != Kind::finished || canAdd == other.canAdd);
        }
    };
    enum class Action { test, add };

    static std::shared_ptr<AddMachineModel> make(std::shared_ptr<MachineService> service, std::set<std::string> usedIcons,
                                                 std::function<void(const MachineID&)> onAdded,
                                                 std::function<std::optional<std::string>(const MachineID&)> addedName);
    // Over the application's machines model, held weakly.
    static std::shared_ptr<AddMachineModel> make(const std::shared_ptr<MachinesModel>& machines);

    const std::shared_ptr<MachineService> service;

    Observable<std::string> name;
    Observable<std::string> icon;
    Observable<std::vector<std::string>> hosts;
    Observable<std::map<MachineCheck::Item, MachineCheck>> lines;
    Observable<std::optional<std::string>> signInLine;
    Observable<std::optional<std::string>> home;
    Observable<Phase> phase;
    Observable<std::optional<std::string>> addError;

    const std::string& destination() const { return destination_.get(); }
    // A different text resets the test, and the name while the person has typed none.
    void setDestination(std::string text);
    QCoro::Task<> loadHosts();
    void editName(std::string text);
    void chooseIcon(std::string symbol);
    std::optional<std::string> machineName(const MachineID& machine) const;

    std::string displayName() const;
    Action action() const;
    bool canTest() const;
    bool canAdd() const;
    std::vector<MachineCheck> orderedLines() const;

    void test();
    void receive(const MachineCheckEvent& event);
    // True once the service added the computer; a failure is kept in `addError`.
    QCoro::Task<bool> add();
    void cancel();
    // Off the main thread: the service may block. Throws the service's refusal.
    QCoro::Task<SignInCommand> signInCommand();

    // The name a destination suggests: the host without user and port.
    static std::string alias(const std::string& destination);
    // Spaces, tabs and other space separators off both ends; line breaks stay.
    static std::string trimmed(const std::string& text);

private:
    AddMachineModel(std::shared_ptr<MachineService> service, std::set<std::string> usedIcons,
                    std::function<void(const MachineID&)> onAdded,
                    std::function<std::optional<std::string>(const MachineID&)> addedName);

    Observable<std::string> destination_;
    const std::set<std::string> usedIcons_;
    std::function<void(const MachineID&)> onAdded_;
    std::function<std::optional<std::string>(const MachineID&)> addedName_;
    bool nameEdited_ = false;
    bool iconChosen_ = false;
    bool isMac_ = false;
    UITask checking_;
};

}  // namespace kestrow
