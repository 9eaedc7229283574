#pragma once

#include <string>
#include <string_view>

namespace kestrow {

// A name made once into bytes that compare as localizedStandardCompare compares the names, so a
// sort of many names folds each name once and then compares plain bytes. compare() orders two
// keys exactly as localizedStandardCompare orders their names.
//
// Each run of letters and other characters is case-folded and ends in a zero byte; each run of
// digits is '0', its count of significant digits (two bytes) and those digits. A digit run then
// sorts against any other run as its first digit would, numbers by value, and a name that is all
// the runs of another and more comes after it. A name with a run these bytes cannot order (a
// folded run that begins with a digit) is compared by its text instead.
class LocalizedStandardKey {
public:
    explicit LocalizedStandardKey(std::string_view name);

    // Negative, zero or positive as this name comes before, with or after the other's.
    int compare(const LocalizedStandardKey& other) const;

private:
    std::string bytes_;
    std::string name_;
    bool byText_ = false;
};

}  // namespace kestrow
