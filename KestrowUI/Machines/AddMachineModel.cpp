/*
 * Takes a remote computer from a typed destination to an added machine through one observable
 * phase. test() starts a loop that pulls check events and hands them to receive(), which fills the
 * lines and finishes the phase; add() runs only from a finished phase that allows it. A different
 * destination drops the results and returns to editing. Coroutines that touch the model after a
 * wait lock a weak pointer first, since it may be gone by then.
 */
#include "KestrowUI/Machines/AddMachineModel.h"

#include "KestrowCore/Remote/MachineService.h"
#include "KestrowUI/Base/InBackground.h"
#include "KestrowUI/Machines/MachinesModel.h"

#include <QString>

#include <algorithm>

namespace kestrow {

namespace {

// Tab needs its own test because Unicode files it under control characters. The category covers
// the plain space and the no-break space, but not line breaks.
bool isSpaceSeparator(QChar c) {
    return c == QChar('\t') || c.category() == QChar::Separator_Space;
}

}  // namespace

std::shared_ptr<AddMachineModel> AddMachineModel::make(
    std::shared_ptr<MachineService> service, std::set<std::string> usedIcons, std::function<void(const MachineID&)> onAdded,
    std::function<std::optional<std::string>(const MachineID&)> addedName) {
    return std::shared_ptr<AddMachineModel>(
        new AddMachineModel(std::move(service), std::move(usedIcons), std::move(onAdded), std::move(addedName)));
}

std::shared_ptr<AddMachineModel> AddMachineModel::make(const std::shared_ptr<MachinesModel>& machines) {
    // `machines` itself must not be null, as its service and icons are read below; the callbacks
    // lock it only when they run.
    std::weak_ptr<MachinesModel> weak = machines;
    auto onAdded = [weak](const MachineID& machine) {
        if (auto model = weak.lock()) model->added(machine);
    };
    auto addedName = [weak](const MachineID& machine) -> std::optional<std::string> {
        auto model = weak.lock();
        if (!model || !model->names.get().contains(machine)) return std::nullopt;
        return model->name(machine);
    };
    return make(machines->service, machines->usedIcons(), std::move(onAdded), std::move(addedName));
}

// Members are initialised in declaration order, so `icon` reads the `usedIcons` parameter before
// `usedIcons_` moves it away. Declaring `usedIcons_` ahead of `icon` would let the choice see a
// moved-from set.
AddMachineModel::AddMachineModel(std::shared_ptr<MachineService> machineService, std::set<std::string> usedIcons,
                                 std::function<void(const MachineID&)> onAdded,
                                 std::function<std::optional<std::string>(const MachineID&)> addedName)
    : service(std::move(machineService)),
      icon(MachinesModel::firstFreeIcon(false, usedIcons)),
      usedIcons_(std::move(usedIcons)),
      onAdded_(std::move(onAdded)),
      addedName_(std::move(addedName)) {}

// Works on UTF-16 units, so a space that takes several bytes in UTF-8 is recognised whole. Text of
// spaces alone gives an empty string.
std::string AddMachineModel::trimmed(const std::string& text) {
    const QString all = QString::fromStdString(text);
    qsizetype begin = 0;
    qsizetype end = all.size();
    while (begin < end && isSpaceSeparator(all[begin])) ++begin;
    while (end > begin && isSpaceSeparator(all[end - 1])) --end;
    return all.mid(begin, end - begin).toStdString();
}

// "ana@mini:2222" gives "mini", and "[a::b]:22" gives "a::b". "a::1" stays whole: its last part is
// numeric, but two colons mark a bare IPv6 address and no port. "mini:" gives "mini", since an
// empty port passes as numeric.
std::string AddMachineModel::alias(const std::string& destination) {
    std::string text = trimmed(destination);
    if (const auto at = text.rfind('@'); at != std::string::npos) text = text.substr(at + 1);
    if (text.starts_with('[')) {
        if (const auto close = text.find(']'); close != std::string::npos) return text.substr(1, close - 1);
    }
    const auto colon = text.rfind(':');
    if (colon == std::string::npos) return text;
    const std::string port = text.substr(colon + 1);
    const bool numeric = std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; });
    const bool oneColon = std::count(text.begin(), text.end(), ':') == 1;
    return numeric && oneColon ? text.substr(0, colon) : text;
}

void AddMachineModel::setDestination(std::string text) {
    // Choosing the same host again keeps a finished test. The comparison is untrimmed, so an added
    // space does reset it.
    if (text == destination_.get()) return;
    destination_.set(std::move(text));
    // Comes before the clearing, so that the old destination's test does not write into the fresh
    // state.
    cancel();
    phase.set(Phase::editing());
    lines.set({});
    signInLine.set(std::nullopt);
    home.set(std::nullopt);
    addError.set(std::nullopt);
    // The icon for a Mac came from the old destination's check, so it goes with it, unless the
    // person chose an icon.
    if (isMac_) {
        isMac_ = false;
        if (!iconChosen_) icon.set(MachinesModel::firstFreeIcon(false, usedIcons_));
    }
    if (!nameEdited_) name.set(alias(destination_.get()));
}

QCoro::Task<> AddMachineModel::loadHosts() {
    if (!service) co_return;
    std::weak_ptr<AddMachineModel> weak = weak_from_this();
    auto reading = [service = service] { return service->sshConfigHosts(); };
    std::vector<std::string> found = co_await inBackground(reading);
    if (auto self = weak.lock()) self->hosts.set(std::move(found));
}

// Emptying the field counts as typing too: suggestions stay away, and displayName() falls back to
// the alias.
void AddMachineModel::editName(std::string text) {
    nameEdited_ = true;
    name.set(std::move(text));
}

void AddMachineModel::chooseIcon(std::string symbol) {
    iconChosen_ = true;
    icon.set(std::move(symbol));
}

std::optional<std::string> AddMachineModel::machineName(const MachineID& machine) const {
    return addedName_ ? addedName_(machine) : std::nullopt;
}

std::string AddMachineModel::displayName() const {
    std::string shown = trimmed(name.get());
    return shown.empty() ? alias(destination_.get()) : shown;
}

// Stays Add while the add runs; after finished(false) it is Test again, so a failed check can be
// repeated.
AddMachineModel::Action AddMachineModel::action() const {
    const Phase& now = phase.get();
    return now.kind == Phase::Kind::adding || now == Phase::finished(true) ? Action::add : Action::test;
}

bool AddMachineModel::canTest() const {
    const auto kind = phase.get().kind;
    return !trimmed(destination_.get()).empty() && kind != Phase::Kind::checking && kind != Phase::Kind::adding;
}

// The name can still be empty after a good test: no typed name and a destination such as "ana@"
// leave nothing to show.
bool AddMachineModel::canAdd() const { return phase.get() == Phase::finished(true) && !displayName().empty(); }

// The order is that of allItems, not of the map's keys, and an item without a result yet appears
// as pending.
std::vector<MachineCheck> AddMachineModel::orderedLines() const {
    std::vector<MachineCheck> ordered;
    const auto& known = lines.get();
    for (const auto item : MachineCheck::allItems) {
        auto found = known.find(item);
        ordered.push_back(found == known.end() ? MachineCheck::pending(item) : found->second);
    }
    return ordered;
}

void AddMachineModel::test() {
    const std::string asked = trimmed(destination_.get());
    if (asked.empty() || !service) return;
    cancel();
    phase.set(Phase::checking());
    addError.set(std::nullopt);
    signInLine.set(std::nullopt);
    home.set(std::nullopt);
    std::map<MachineCheck::Item, MachineCheck> pending;
    for (const auto item : MachineCheck::allItems) pending.emplace(item, MachineCheck::pending(item));
    lines.set(std::move(pending));

    // Shared, because a next() running in the background needs the stream even if the loop's task
    // has ended.
    auto events = std::make_shared<Stream<MachineCheckEvent>>(service->check(asked));
    std::weak_ptr<AddMachineModel> weak = weak_from_this();
    auto reading = [weak, events](std::stop_token stop) -> QCoro::Task<> {
        for (;;) {
            auto next = [events] { return events->next(); };
            std::optional<MachineCheckEvent> event = co_await inBackground(stop, next);
            // Locked anew for each event and released before the next wait, so the loop does not
            // keep the model alive. The stop check keeps a late event of a cancelled test out of
            // its successor's lines.
            auto self = weak.lock();
            if (!self || stop.stop_requested()) co_return;
            if (!event) {
                // A stream that ends without a finished event would otherwise leave the phase at
                // checking, where canTest() refuses another try.
                if (self->phase.get().kind == Phase::Kind::checking) self->phase.set(Phase::finished(false));
                co_return;
            }
            self->receive(*event);
        }
    };
    checking_ = UITask(std::move(reading), "computer test");
}

void AddMachineModel::receive(const MachineCheckEvent& event) {
    switch (event.kind) {
        case MachineCheckEvent::Kind::line: {
            const MachineCheck& check = event.check;
            lines.modify([&](auto& all) { all[check.item()] = check; });
            if (check.kind == MachineCheck::Kind::reachable) {
                signInLine.set(std::nullopt);
                // Only an absolute path is kept as the home; anything else counts as unknown.
                home.set(check.home && check.home->starts_with('/') ? check.home : std::nullopt);
            } else if (check.kind == MachineCheck::Kind::system && check.system == "darwin" && !isMac_) {
                isMac_ = true;
                if (!iconChosen_) icon.set(MachinesModel::firstFreeIcon(true, usedIcons_));
            }
            break;
        }
        case MachineCheckEvent::Kind::needsSignIn: signInLine.set(event.lastLine); break;
        case MachineCheckEvent::Kind::finished:
            signInLine.set(std::nullopt);
            if (!nameEdited_ && !event.suggestedName.empty()) name.set(event.suggestedName);
            phase.set(Phase::finished(event.canAdd));
            break;
    }
}

QCoro::Task<bool> AddMachineModel::add() {
    if (!canAdd() || !service) co_return false;
    // From here canAdd() is false, so a second call during the wait returns false without reaching
    // the service.
    phase.set(Phase::adding());
    std::weak_ptr<AddMachineModel> weak = weak_from_this();
    auto adding = [service = service, destination = trimmed(destination_.get()), name = displayName(), icon = icon.get()] {
        return service->add(destination, name, icon);
    };
    std::optional<MachineID> added;
    std::string failure;
    try {
        added = co_await inBackground(adding);
    } catch (const CancellationError&) {
        // Caught ahead of std::exception, so a cancellation does not end up as text in `addError`.
        throw;
    } catch (const std::exception& error) {
        failure = error.what();
    }
    auto self = weak.lock();
    // With the model gone the result is still reported, but `onAdded_` is not called.
    if (!self) co_return added.has_value();
    if (added) {
        if (self->onAdded_) self->onAdded_(*added);
        // The phase stays at adding after a success, so neither a test nor another add is offered.
        co_return true;
    }
    self->addError.set(failure);
    // The test still holds, so the add can be tried again without a new one.
    self->phase.set(Phase::finished(true));
    co_return false;
}

// Touches only the task; phase and lines stay as they are, and callers reset what they need.
void AddMachineModel::cancel() { checking_ = UITask(); }

QCoro::Task<SignInCommand> AddMachineModel::signInCommand() {
    if (!service) throw std::runtime_error("the computers cannot be reached");
    auto asking = [service = service, destination = trimmed(destination_.get())] { return service->signIn(destination); };
    SignInCommand command = co_await inBackground(asking);
    co_return command;
}

}  // namespace kestrow
