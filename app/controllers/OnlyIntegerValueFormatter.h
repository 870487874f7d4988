#pragma once
// The formatter of a numeric field that takes only non-negative whole numbers.
#include <string>

namespace menvara::controllers {

class OnlyIntegerValueFormatter {
public:
    // Whether the edit that leads to `partial` is accepted. An empty text is
    // rejected and replaced by "0" (*newEditingString), so the field shows 0.
    // Otherwise accepted when the text is an integer of 0 or more: white space
    // around it and a leading sign are allowed, nothing else.
    bool IsPartialStringValid(const std::string& partial, std::string* newEditingString) const;
};

}  // namespace menvara::controllers
