#include "KestrowModel/Unimplemented.h"

#include "KestrowModel/Log.h"

#include <cstdlib>

namespace kestrow {

void unimplemented(std::string_view area, std::string_view function, std::string_view file, int line) {
    std::string_view fileName = file.substr(file.rfind('/') + 1);
    Log::process.error("the {} area is not built; {} at {}:{} stops the program", area, function, fileName, line);
    std::abort();
}

}  // namespace kestrow
