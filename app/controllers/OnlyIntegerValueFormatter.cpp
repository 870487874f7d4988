/*
 * Reads the text once from the left as white space, an optional sign, digits and white space, and
 * accepts it if that reaches the end.
 */
#include "app/controllers/OnlyIntegerValueFormatter.h"

namespace menvara::controllers {

namespace {

bool IsSkippable(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

bool OnlyIntegerValueFormatter::IsPartialStringValid(const std::string& partial, std::string* newEditingString) const {
    if (partial.empty()) {
        if (newEditingString) *newEditingString = "0";
        return false;
    }
    size_t i = 0;
    while (i < partial.size() && IsSkippable(partial[i])) ++i;
    bool negative = false;
    if (i < partial.size() && (partial[i] == '+' || partial[i] == '-')) negative = partial[i++] == '-';
    const size_t digitsStart = i;
    bool nonZero = false;
    while (i < partial.size() && IsDigit(partial[i])) nonZero |= partial[i++] != '0';
    if (i == digitsStart) return false;  // no integer
    // "-0" passes as zero, while "-05" fails because its 5 sets nonZero. The digits are never
    // turned into a number, so no length can overflow.
    if (negative && nonZero) return false;
    while (i < partial.size() && IsSkippable(partial[i])) ++i;
    return i == partial.size();
}

}  // namespace menvara::controllers
