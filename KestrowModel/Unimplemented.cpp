/*
 * Logs the area and the caller before aborting, since nothing after the abort could tell why the
 * program stopped.
 */
#include "KestrowModel/Unimplemented.h"

#include "KestrowModel/FilePathText.h"
#include "KestrowModel/Log.h"

#include <cstdlib>

namespace kestrow {

void unimplemented(std::string_view area, std::string_view function, std::string_view file, int line) {
    Log::process.error("the {} area is not built; {} at {}:{} stops the program", area, function, FilePathText::name(file), line);
    std::abort();
}

}  // namespace kestrow
