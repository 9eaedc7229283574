#pragma once

#include "KestrowBase/Uuid.h"
#include "KestrowModel/MachineID.h"
#include "KestrowModel/SessionKey.h"
#include "KestrowUI/Base/Observable.h"
#include "KestrowUI/Machines/MachineWordingChecks.h"

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kestrow {

class MachinesModel;

// What the Remote Computers pane decides: the selection, the removal question asked of the
// machine service and the removal it confirms, and a removal's failure. Main thread only; its
// tasks hold it weakly.
class MachinesPaneModel : public std::enable_shared_from_this<MachinesPaneModel> {
public:
    struct Removing {
        MachineID machine;
        MachineWording::RemovalDialog dialog;
        bool stoppingSessions = false;
        bool operator==(const Removing&) const = default;
    };
    struct RemoveFailure {
        Uuid id;
        std::string name;
        std::string reason;
        bool operator==(const RemoveFailure&) const = default;
    };

    // What the removal question takes from elsewhere: the name of a running session by its key
    // (when the runner has it), and the words of the programs busy shells run.
    struct Words {
        std::function<std::optional<std::string>(const SessionKey&)> sessionName;
        std::function<std::string(const std::vector<std::string>&)> runningPhrase;
    };
    static std::shared_ptr<MachinesPaneModel> make(std::shared_ptr<MachinesModel> machines, Words words);

    const std::shared_ptr<MachinesModel> machines;
    Observable<std::optional<MachineID>> selection;
    Observable<std::optional<Removing>> removing;
    Observable<std::optional<RemoveFailure>> removeFailure;

    // Whether computers can be added and removed here: the machine service runs.
    bool canChange() const;
    // The pane shows: the machines model starts, and the first machine is selected when none is.
    void shown();
    // Asks the service what removing the machine would end and sets the question.
    QCoro::Task<> askToRemove(MachineID machine);
    void cancelRemoval() { removing.set(std::nullopt); }
    // Removes the machine asked about; the selection moves to the first other machine.
    QCoro::Task<> confirmRemoval();

private:
    MachinesPaneModel(std::shared_ptr<MachinesModel> machines, Words words);
    Words words_;
};

}  // namespace kestrow
