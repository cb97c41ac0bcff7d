#include "engine/model/TextNumbers.h"

#include <charconv>
#include <cmath>

namespace nuvrel {

namespace {

void appendFormatted(std::string& out, double value, std::chars_format format, int precision) {
  char buffer[400];  // "%.Nf" of 1e308 needs 309 digits before the point
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, format, precision);
  if (result.ec == std::errc()) out.append(buffer, result.ptr);
}

bool isCSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

}  // namespace

void appendFixed(std::string& out, double value, int precision) {
  appendFormatted(out, value, std::chars_format::fixed, precision);
}

void appendGeneral(std::string& out, double value, int precision) {
  appendFormatted(out, value, std::chars_format::general, precision);
}

void appendShortest(std::string& out, double value) {
  char buffer[32];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general);
  if (result.ec == std::errc()) out.append(buffer, result.ptr);
}

std::optional<int> wholeNumberIn(std::string_view text, int low, int high) {
  if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string_view::npos)
    return std::nullopt;
  int value = 0;
  std::from_chars(text.data(), text.data() + text.size(), value);
  if (value < low || value > high) return std::nullopt;
  return value;
}

bool readLeadingNumber(std::string_view& text, double& value) {
  std::size_t i = 0;
  while (i < text.size() && isCSpace(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  // from_chars takes no sign of its own besides '-', and none after one: read the magnitude.
  if (i >= text.size() || text[i] == '+' || text[i] == '-') return false;
  double magnitude = 0.0;
  const char* first = text.data() + i;
  const auto result = std::from_chars(first, text.data() + text.size(), magnitude);
  if (result.ec == std::errc::invalid_argument) return false;
  if (result.ec == std::errc::result_out_of_range) {
    // strtod answers a range error with infinity or zero rather than refusing the number.
    const std::string_view digits(first, std::size_t(result.ptr - first));
    const std::size_t e = digits.find_first_of("eE");
    magnitude =
        (e != std::string_view::npos && e + 1 < digits.size() && digits[e + 1] == '-') ? 0.0 : HUGE_VAL;
  }
  value = negative ? -magnitude : magnitude;
  text.remove_prefix(std::size_t(result.ptr - text.data()));
  return true;
}

}  // namespace nuvrel
