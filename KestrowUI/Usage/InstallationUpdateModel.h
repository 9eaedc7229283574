#pragma once

#include "KestrowModel/ProviderAvailability.h"
#include "KestrowModel/ProviderID.h"
#include "KestrowUI/Base/Observable.h"
#include "KestrowUI/Base/UITask.h"

#include <QCoro/QCoroTask>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

namespace kestrow {

// Updates an agent's command-line tool on this computer when the person asks in the Agents pane,
// and words what happened, comparing the agent's version before and after. The runner does the
// work (it refuses while an update or a launch of that agent is under way, runs the provider's
// update command and probes the agent again); this model reaches it through `Runner`, so the
// usage area does not include the runner. Statuses live for the run only. Main thread.
class InstallationUpdateModel {
public:
    struct Status {
        bool isRunning = false;
        std::optional<std::string> message{};
        // The command and its output, or the error's text.
        std::string details{};
        bool operator==(const Status&) const = default;
    };
    // The command line as run and what it printed.
    struct Report {
        std::string command;
        std::string output;
    };
    // What the model needs of the session runner, read on the main thread.
    struct Runner {
        // Read under observation.
        std::function<bool(ProviderID)> canUpdate;
        // The runner's knowledge of the agent on this computer; none before its probe.
        std::function<std::optional<ProviderAvailability>(ProviderID)> availability;
        // Throws KestrowError when refused or failed.
        std::function<QCoro::Task<Report>(ProviderID)> update;
        // The command an update would run, looked up off the main thread; none when none is offered.
        std::function<QCoro::Task<std::optional<std::string>>(ProviderID)> command;
    };

    explicit InstallationUpdateModel(Runner runner);

    Status status(ProviderID provider) const;
    bool canUpdate(ProviderID provider) const { return runner_.canUpdate && runner_.canUpdate(provider); }
    void update(ProviderID provider);
    // The command the agent's update runs, once looked up (`lookUpCommand`).
    std::optional<std::string> command(ProviderID provider) const;
    void lookUpCommand(ProviderID provider);
    // The wording of a finished update.
    static std::string outcome(ProviderID provider, const std::optional<std::string>& before,
                               const std::optional<ProviderAvailability>& after);

    // The application's one model, for the settings; none until start-up has made it.
    static const Observable<std::shared_ptr<InstallationUpdateModel>>& shared();
    static void share(std::shared_ptr<InstallationUpdateModel> model);

private:
    QCoro::Task<> run(ProviderID provider, std::stop_token stop);
    QCoro::Task<> findCommand(ProviderID provider, std::stop_token stop);

    Runner runner_;
    Observable<std::map<ProviderID, Status>> statuses_;
    Observable<std::map<ProviderID, std::string>> commands_;
    std::map<ProviderID, UITask> tasks_;
    std::map<ProviderID, UITask> lookups_;
};

}  // namespace kestrow
