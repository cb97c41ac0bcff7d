#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace nuvrel {

// Number formatting and reading for the stored text forms (tracks, shape keys, roto shapes,
// settings). They must not depend on the process locale: a host running in a comma-decimal
// locale would otherwise write texts that no other machine reads back.

// Appends `value` as printf's "%.<precision>f" would in the C locale.
void appendFixed(std::string& out, double value, int precision);

// Appends `value` as printf's "%.<precision>g" would in the C locale.
void appendGeneral(std::string& out, double value, int precision);

// Appends the shortest text of `value` that reads back as the very same number, in printf's
// "%g" form with as many digits as that takes, in the C locale.
void appendShortest(std::string& out, double value);

// A whole number written with digits only (no sign, no space, at most nine digits) that lies in
// [low, high], as command lines take counts and sizes; nothing for any other text.
std::optional<int> wholeNumberIn(std::string_view text, int low, int high);

// Reads a decimal floating-point number (optional sign, digits, point, exponent; also inf and
// nan) from the front of `text` after any leading white space, as strtod does in the C locale.
// On success stores it in `value`, drops the consumed characters from `text` and returns true;
// otherwise leaves both untouched.
bool readLeadingNumber(std::string_view& text, double& value);

}  // namespace nuvrel
