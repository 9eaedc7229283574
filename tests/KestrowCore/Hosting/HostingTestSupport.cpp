/*
 * Writes the small shell scripts that stand for real programs in tests, with a /bin/sh first line
 * and mode 0755 so that they can be executed directly.
 */
#include "tests/KestrowCore/Hosting/HostingTestSupport.h"

#include "KestrowBase/Text.h"
#include "KestrowCore/System/SystemCommandRunner.h"

#include <cstdlib>
#include <stdexcept>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace kestrow::testing {

std::filesystem::path writeScript(const TempDir& folder, const std::string& name, const std::string& body) {
    std::filesystem::path script = folder.write(name, "#!/bin/sh\n" + body + "\n");
    ::chmod(script.c_str(), 0755);
    return script;
}

}  // namespace kestrow::testing
