#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/model/Graph.h"
#include "engine/ofxhost/PropertySet.h"
#include "platform/ofx/ofx_api.h"

namespace nuvrel {

struct EffectHandle;
class EffectInstance;

// ---- the parameter types the host knows
// How a type keeps its value: 0 none, 1 integers and 2 doubles (both in `Param::values`), 3 text.
int paramStorage(std::string_view type);
// Numbers per value: 1 to 4 for the valued types, 0 for Group, Page, PushButton, Parametric and
// names the host does not know.
int paramDimension(std::string_view type);
// Whether values between two keys are blended rather than held from the earlier key.
bool paramInterpolates(std::string_view type);
// One of the seventeen type names above; parameters of any other type are never defined.
bool isKnownParamType(std::string_view type);

// The leading tag of any host object handed out as a handle; 0 for a null handle.
std::uint32_t handleTag(const void* handle);

// A new change mark from one counter the whole process shares: every mark is greater than each
// one handed out before it, on any thread, so marks never repeat, not even between two objects.
std::uint64_t nextChangeMark();

// One control point of a parametric curve: position first, then value.
using ParamCurvePoint = std::pair<double, double>;
using ParamCurve = std::vector<ParamCurvePoint>;
using ParamCurveSet = std::vector<ParamCurve>;

// Whether every number is finite. A parameter holds only finite numbers: a plug-in's NaN or
// infinity, a damaged stored text and an editor's slip are refused where they would become a value.
bool allFinite(const std::vector<double>& numbers);

// The keys of one parameter by time, each with its numbers. Only a finite time with finite numbers
// gets in: a NaN time compares false with every other, so the map would take it for any key and
// overwrite or swallow the plug-in's keys, and an infinite time can never be reached or blended
// towards. Every writer of keys goes through here; readers see an ordinary ordered map.
class ParamKeyMap {
 public:
  using Map = std::map<double, std::vector<double>>;
  using value_type = Map::value_type;
  using const_iterator = Map::const_iterator;
  using iterator = const_iterator;  // the numbers change through set() and editEach() only

  ParamKeyMap() = default;
  // Takes every key of `keys` that this map would take one by one; the others are dropped.
  ParamKeyMap& operator=(Map keys);

  operator const Map&() const { return map_; }
  const Map& map() const { return map_; }
  const_iterator begin() const { return map_.begin(); }
  const_iterator end() const { return map_.end(); }
  bool empty() const { return map_.empty(); }
  std::size_t size() const { return map_.size(); }
  // Looking up a time that is not finite finds nothing: the map would answer its first key.
  std::size_t count(double time) const { return find(time) == end() ? 0 : 1; }
  const std::vector<double>& at(double time) const { return map_.at(std::isfinite(time) ? time : kNoTime); }
  const_iterator find(double time) const { return std::isfinite(time) ? map_.find(time) : map_.end(); }
  const_iterator lower_bound(double time) const { return map_.lower_bound(time); }
  const_iterator upper_bound(double time) const { return map_.upper_bound(time); }
  bool operator==(const Map& other) const { return map_ == other; }
  bool operator==(const ParamKeyMap& other) const { return map_ == other.map_; }

  // Writes the key at exactly `time`, inserting it when missing. False, with nothing changed, for
  // a time or a number that is not finite.
  bool set(double time, std::vector<double> numbers);
  // False when there is no key at `time` (never one at a time that is not finite).
  bool erase(double time);
  void clear() { map_.clear(); }
  // Hands each key's numbers to `edit`, which may change them in place and says whether it did;
  // a change that leaves a number non-finite is undone for that key.
  template <typename Edit>
  void editEach(Edit edit) {
    for (auto& [time, numbers] : map_) {
      std::vector<double> edited = numbers;
      if (edit(time, edited) && allFinite(edited)) numbers = std::move(edited);
    }
  }

 private:
  // Never a key time, so that at() throws for it as for any other time without a key.
  static constexpr double kNoTime = std::numeric_limits<double>::infinity();
  Map map_;
};

// One OpenFX parameter; its address is the plug-in's OfxParamHandle. Owned by its ParamSet.
// What it holds (values, text, keys, eases, curves) is read through const readers and written
// only through the writers below; each write, and each write of its properties, takes a new change
// mark, which the parameter keeps and hands on to its owner's parameter set (ParamSet::mark).
struct Param {
  static constexpr std::uint32_t kTag = 0x5041524D;  // "PARM"

  // Tag first: every host object handed out as a handle keeps its tag at the same place.
  std::uint32_t tag = kTag;
  std::string name;
  std::string type;
  PropertySet props;
  EffectHandle* owner = nullptr;
  // A default given in normalised coordinates, kept so that a new project size can rescale it.
  std::vector<double> normalisedDefault;

  Param();
  Param(const Param&) = delete;
  Param& operator=(const Param&) = delete;
  ~Param() { tag = 0; }

  static Param* fromHandle(OfxParamHandle handle);
  OfxParamHandle handle() { return reinterpret_cast<OfxParamHandle>(this); }

  // The unkeyed value, one number per dimension; integers are kept as doubles.
  const std::vector<double>& values() const { return values_; }
  // The value of a text-stored type.
  const std::string& text() const { return text_; }
  // Key times are matched exactly. A parametric key holds its whole curve set, flat-encoded.
  const ParamKeyMap& keys() const { return keys_; }
  // Ease kind (0 Linear, 1 In, 2 Out, 3 In/Out) by key time; a key without an entry is Linear.
  const std::map<double, std::int32_t>& eases() const { return eases_; }
  // The unkeyed curves of a parametric parameter.
  const ParamCurveSet& curves() const { return curves_; }
  // The mark of the latest write of what this parameter holds or of its properties (the choice
  // options among them). Marks come from one process-wide counter, so this grows with every write
  // and is never the mark of another parameter.
  std::uint64_t changeMark() const { return mark_; }

  // ---- the writers; each takes a new mark, a refused write (false) leaves everything as it was
  // The callers keep the numbers finite, as everywhere a value is made.
  void setValues(std::vector<double> numbers);
  void setText(std::string value);
  // Takes every key of `keys` that ParamKeyMap takes; the others are dropped.
  void setKeys(ParamKeyMap::Map keys);
  // False when there is no key at `time`; its ease stays.
  bool eraseKey(double time);
  void clearKeys();
  // Hands each key's numbers to `edit`, as ParamKeyMap::editEach does.
  template <typename Edit>
  void editKeys(Edit edit) {
    keys_.editEach(std::move(edit));
    written(nextChangeMark());
  }
  void setEase(double time, std::int32_t ease);
  // False when there is no ease at `time`.
  bool eraseEase(double time);
  void setEases(std::map<double, std::int32_t> eases);
  void clearEases();
  void setCurves(ParamCurveSet curves);

  // The properties every parameter of this type starts with; `name`, `type`, `owner` set first.
  void defineDefaultProperties();
  // The declared default as a stored value; none for types without a value and for Custom.
  std::optional<ParamValue> defaultValue() const;
  // Takes the declared default and drops every key and ease.
  void resetToDefault();

  std::vector<double> valueAt(double time) const;
  std::int32_t easeAt(double time) const;
  // Writes the key at exactly `time`, inserting it when missing; eases stay as they are. False,
  // with nothing changed, for a time or a number that is not finite.
  bool setValueAt(double time, std::vector<double> numbers);

  ParamCurveSet curvesAt(double time) const;
  double curveValue(int curveIndex, double position) const;
  double curveValueAt(double time, int curveIndex, double position) const;
  static std::vector<double> encodeCurveSet(const ParamCurveSet& curves);
  // Tolerant of damaged lists: what can be read is kept, the rest is dropped.
  static ParamCurveSet decodeCurveSet(const std::vector<double>& numbers);
  // An empty list keeps the current curves.
  void decodeCurves(const std::vector<double>& numbers);

 private:
  // Keeps `mark` as the latest and hands it to the owner's parameter set.
  void written(std::uint64_t mark);
  static void propertiesWritten(void* param);

  std::vector<double> values_;
  std::string text_;
  ParamKeyMap keys_;
  std::map<double, std::int32_t> eases_;
  ParamCurveSet curves_;
  std::uint64_t mark_ = nextChangeMark();
};

// A monotone cubic through the points in their stored order, flat beyond the ends.
double curvePointsValue(const ParamCurve& points, double position);
// Curve by curve between two sets; a curve only one set has is taken from it unchanged.
ParamCurveSet blendCurveSets(const ParamCurveSet& a, const ParamCurveSet& b, double u);

// "Now" for the parameters of an effect: the owning instance's current time, 0 for a descriptor.
// Effect instances install the reader of their time; until one is installed every effect reads 0.
using InstanceTimeReader = double (*)(const EffectInstance& instance);
void setInstanceTimeReader(InstanceTimeReader reader);
double currentTimeOf(const EffectHandle* effect);

}  // namespace nuvrel
