// Parametric parameter values are stored as a flat list of numbers in graphs. Reading any list
// must never crash, and what it reads writes a list that reads back to itself.
#include <cstring>
#include <vector>

#include "engine/ofxhost/Param.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace nuvrel;
  std::vector<double> numbers(size / sizeof(double));
  if (!numbers.empty()) std::memcpy(numbers.data(), data, numbers.size() * sizeof(double));
  const std::vector<double> flat = Param::encodeCurveSet(Param::decodeCurveSet(numbers));
  const std::vector<double> again = Param::encodeCurveSet(Param::decodeCurveSet(flat));
  if (again.size() != flat.size() ||
      (!flat.empty() && std::memcmp(again.data(), flat.data(), flat.size() * sizeof(double)) != 0))
    fuzz::broken();
  return 0;
}
