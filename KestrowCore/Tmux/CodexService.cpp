#include "KestrowCore/Tmux/CodexService.h"

#include "KestrowModel/FilePathText.h"

namespace kestrow::CodexService {

const std::set<std::string>& programNames() {
    static const std::set<std::string> names{"codex", "codex.js"};
    return names;
}

bool isService(const std::vector<std::string>& arguments) {
    for (std::size_t index = 0; index < arguments.size() && index < 2; ++index) {
        if (programNames().contains(FilePathText::name(arguments[index]))) {
            return index + 1 < arguments.size() && arguments[index + 1] == "app-server";
        }
    }
    return false;
}

bool isServiceExecutablePath(std::string_view executablePath) {
    std::string_view rest = executablePath;
    while (!rest.empty()) {
        std::size_t slash = rest.find('/');
        if (rest.substr(0, slash) == "app-server-daemon") {
            return true;
        }
        if (slash == std::string_view::npos) {
            break;
        }
        rest.remove_prefix(slash + 1);
    }
    return false;
}

std::set<std::int32_t> services(const std::set<std::int32_t>& among, const ProcessInspecting& inspector) {
    std::set<std::int32_t> found;
    std::set<std::int32_t> unresolved;
    for (std::int32_t pid : among) {
        std::optional<std::vector<std::string>> arguments = inspector.arguments(pid);
        if (!arguments) {
            unresolved.insert(pid);
        } else if (isService(*arguments)) {
            found.insert(pid);
        }
    }
    if (unresolved.empty()) {
        return found;
    }
    try {
        for (const RunningProcess& process : inspector.processes({"codex"})) {
            if (unresolved.contains(process.pid) && process.executable &&
                isServiceExecutablePath(process.executable->string())) {
                found.insert(process.pid);
            }
        }
    } catch (const std::exception&) {
    }
    return found;
}

bool isService(std::int32_t pid, const ProcessInspecting& inspector) {
    return services({pid}, inspector).contains(pid);
}

}  // namespace kestrow::CodexService
