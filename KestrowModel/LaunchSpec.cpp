#include "KestrowModel/LaunchSpec.h"

namespace kestrow {

std::string LaunchSpec::supportFilePlaceholder(std::string_view name) {
    // U+0001 cannot be typed into a command line by accident and survives every argument list.
    std::string marker = "\x01kestrow-support-file:";
    marker += name;
    marker += '\x01';
    return marker;
}

}  // namespace kestrow
