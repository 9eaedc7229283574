#pragma once

#include <exception>
#include <string>

namespace kestrow {

// The words an exception carries, for a log line: its what(), whatever kind it is.
std::string descriptionOf(const std::exception_ptr& error);

}  // namespace kestrow
