#include "KestrowCore/Remote/RemoteProcessSnapshot.h"

#include "KestrowModel/RemoteError.h"

namespace kestrow {

std::vector<RunningProcess> RemoteProcessSnapshot::processes(const std::set<std::string>& names) const {
    if (names.empty()) return {};
    throw RemoteError::unreadable("the computer's processes have not been read yet");
}

}  // namespace kestrow
