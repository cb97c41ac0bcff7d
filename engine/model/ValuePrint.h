#pragma once

#include <bit>
#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

#include "engine/model/Graph.h"

namespace nuvrel {

// A 64-bit summary of values, to tell without copying or comparing them whether they may have
// changed since they were last looked at. Different prints mean different values; equal prints
// are taken for equal values, which only a collision of 64-bit hashes would belie. Numbers count
// by their bits, so 0 and -0 differ: that costs a needless look, never a missed change.
class ValuePrint {
 public:
  // One multiply and a rotation per word, the whole mix once at the end: prints are taken of
  // every instance at each settled moment.
  void add(std::uint64_t value) {
    hash_ = std::rotl((hash_ ^ value) * 0x9E3779B97F4A7C15ull, 29);
    ++words_;
  }
  void add(double value) { add(std::bit_cast<std::uint64_t>(value)); }
  void add(std::string_view text) {
    add(std::uint64_t(text.size()));
    add(std::uint64_t(std::hash<std::string_view>{}(text)));
  }
  void add(const std::vector<double>& numbers) {
    add(std::uint64_t(numbers.size()));
    for (const double number : numbers) add(number);
  }
  std::uint64_t value() const {
    std::uint64_t h = hash_ ^ words_;
    h = (h ^ (h >> 30)) * 0xBF58476D1CE4E5B9ull;
    h = (h ^ (h >> 27)) * 0x94D049BB133111EBull;
    return h ^ (h >> 31);
  }

 private:
  std::uint64_t hash_ = 0x243F6A8885A308D3ull;
  std::uint64_t words_ = 0;
};

// Every stored value of a node's parameter map, names, types, texts and keys included.
inline std::uint64_t paramMapPrint(const ParamMap& params) {
  ValuePrint print;
  print.add(std::uint64_t(params.size()));
  for (const auto& [name, value] : params) {
    print.add(name);
    print.add(value.type);
    print.add(value.text);
    print.add(value.values);
    print.add(std::uint64_t(value.keys.size()));
    for (const Keyframe& key : value.keys) {
      print.add(key.time);
      print.add(key.values);
      print.add(std::uint64_t(std::int64_t(key.ease)));
    }
  }
  return print.value();
}

}  // namespace nuvrel
