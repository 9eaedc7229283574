#include "KestrowBase/ThreadName.h"

#include <pthread.h>

namespace kestrow {

namespace {

constexpr std::size_t kernelNameLimit = 15;
// Every queue label of the application starts with this; the kernel keeps only 15 bytes, so
// the prefix would leave all of them with the same name.
constexpr std::string_view commonLabelPrefix = "co.hollowbay.Kestrow.";

bool isContinuationByte(char byte) {
    return (static_cast<unsigned char>(byte) & 0xC0) == 0x80;
}

}  // namespace

std::string kernelThreadName(std::string_view label) {
    if (label.size() > commonLabelPrefix.size() && label.starts_with(commonLabelPrefix)) {
        label.remove_prefix(commonLabelPrefix.size());
    }
    if (label.size() <= kernelNameLimit) {
        return std::string(label);
    }
    std::size_t end = kernelNameLimit;
    while (end > 0 && isContinuationByte(label[end])) {
        --end;
    }
    return std::string(label.substr(0, end));
}

void nameCurrentThread(std::string_view label) {
    if (label.empty()) {
        return;
    }
    pthread_setname_np(pthread_self(), kernelThreadName(label).c_str());
}

}  // namespace kestrow
