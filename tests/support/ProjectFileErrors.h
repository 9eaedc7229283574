#pragma once

#include "KestrowModel/ProjectFileError.h"

#include <functional>
#include <string>

namespace kestrow::testing {

// The project-file error a call throws; a failure saying "nothing thrown" when it returns, which
// no expected error equals.
inline ProjectFileError errorOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const ProjectFileError& error) {
        return error;
    }
    return ProjectFileError::failed("nothing thrown");
}

// The words of the project-file error a call throws; "(nothing thrown)" when it returns.
inline std::string errorTextOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const ProjectFileError& error) {
        return error.what();
    }
    return "(nothing thrown)";
}

}  // namespace kestrow::testing
