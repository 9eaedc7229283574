#include "KestrowUI/Machines/MachinesModel.h"

#include "KestrowUI/Base/ObservedChange.h"

namespace kestrow {

std::string MachinesModel::name(const MachineID& machine) const {
    const auto& all = names.get();
    auto found = all.find(machine);
    return found == all.end() ? std::string("another computer") : found->second;
}

QCoro::Task<> MachinesModel::waitUntilConnected(MachineID machine, std::stop_token stop) {
    struct Counted {
        int& count;
        explicit Counted(int& counter) : count(counter) { ++count; }
        ~Counted() { --count; }
    } counted(waiters_);
    while (!isConnected(machine)) {
        auto reads = [this] { connected.get(); };
        co_await nextChange(reads, stop);
    }
}

}  // namespace kestrow
