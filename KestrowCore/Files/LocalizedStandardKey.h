#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kestrow {

// A name cut once into the runs localizedStandardCompare compares, each already case-folded, so
// a sort of many names folds each name once instead of at every comparison. compare() orders
// two keys exactly as localizedStandardCompare orders their names.
class LocalizedStandardKey {
public:
    explicit LocalizedStandardKey(std::string_view name);

    // Negative, zero or positive as this name comes before, with or after the other's.
    int compare(const LocalizedStandardKey& other) const;

private:
    struct Run {
        bool isDigits = false;
        std::string folded;
    };
    std::vector<Run> runs_;
};

}  // namespace kestrow
