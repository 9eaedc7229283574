#include "KestrowCore/System/ProcessEnvironment.h"

#include <string_view>

#include <unistd.h>

namespace kestrow {

Command::Environment processEnvironment() {
    Command::Environment environment;
    for (char** entry = ::environ; entry != nullptr && *entry != nullptr; ++entry) {
        std::string_view text(*entry);
        auto equals = text.find('=');
        if (equals == std::string_view::npos) {
            continue;
        }
        // getenv() answers the first of two entries with one name; so does this.
        environment.try_emplace(std::string(text.substr(0, equals)), std::string(text.substr(equals + 1)));
    }
    return environment;
}

}  // namespace kestrow
