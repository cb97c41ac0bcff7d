#include "engine/model/TrackData.h"

#include <algorithm>
#include <cmath>
#include <locale>
#include <numeric>
#include <sstream>

#include "engine/model/Graph.h"
#include "engine/model/TextNumbers.h"

namespace nuvrel {

namespace {

constexpr double kSameTime = 1e-6;

// The first sample not before time - tolerance: the insertion place of `time`, and the sample
// at `time` when it lies within the tolerance.
std::vector<TrackSample>::const_iterator findPlace(const std::vector<TrackSample>& samples, double time) {
  return std::lower_bound(samples.begin(), samples.end(), time - kSameTime,
                          [](const TrackSample& s, double t) { return s.time < t; });
}

bool isAt(const TrackSample& sample, double time) { return std::fabs(sample.time - time) < kSameTime; }

// A sample the text can hold: "nan" and "inf" do not read back, and a sample without a time has
// no place among the others.
bool finiteSample(const TrackSample& s) {
  return std::isfinite(s.time) && std::isfinite(s.position.x) && std::isfinite(s.position.y) &&
         std::isfinite(s.score);
}

double finiteOrZero(double value) { return std::isfinite(value) ? value : 0.0; }

void note(std::string* dropped, std::size_t line, const std::string& what) {
  if (dropped == nullptr) return;
  if (!dropped->empty()) *dropped += ' ';
  *dropped += "Line " + std::to_string(line) + " of the track " + what;
}

std::istringstream classicStream(std::string_view text) {
  std::istringstream in{std::string(text)};
  in.imbue(std::locale::classic());
  return in;
}

// Puts the sample lines of one point, given in the order read, into place as TrackPoint::set
// would one by one: a later line for the same time replaces an earlier one. Sorting once keeps a
// text written in falling time order from paying a shifting insert for every line.
void placeSamples(TrackPoint& point, const std::vector<TrackSample>& read) {
  std::vector<std::size_t> order(read.size());
  std::iota(order.begin(), order.end(), std::size_t(0));
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return read[a].time < read[b].time; });
  std::size_t lastRead = 0;
  for (const std::size_t i : order) {
    const TrackSample& s = read[i];
    if (!point.samples.empty() && isAt(point.samples.back(), s.time)) {
      if (i < lastRead) continue;  // an earlier line for the time already placed
      point.samples.back() = s;
    } else {
      point.samples.push_back(s);
    }
    lastRead = i;
  }
}

}  // namespace

std::optional<TrackSample> TrackPoint::sampleAt(double time) const {
  const auto it = findPlace(samples, time);
  if (it != samples.end() && isAt(*it, time)) return *it;
  return std::nullopt;
}

bool TrackPoint::set(const TrackSample& sample) {
  if (!finiteSample(sample)) return false;
  const auto place = findPlace(samples, sample.time);
  const auto it = samples.begin() + (place - samples.cbegin());
  if (it != samples.end() && isAt(*it, sample.time))
    *it = sample;
  else
    samples.insert(it, sample);
  return true;
}

bool TrackPoint::erase(double time) {
  const auto it =
      std::find_if(samples.begin(), samples.end(), [&](const TrackSample& s) { return isAt(s, time); });
  if (it == samples.end()) return false;
  samples.erase(it);
  return true;
}

bool TrackPoint::positionAt(double time, Vec2& position) const {
  if (samples.empty()) return false;
  Vec2 p;
  if (time <= samples.front().time) {
    p = samples.front().position;
  } else if (time >= samples.back().time) {
    p = samples.back().position;
  } else {
    const auto later = std::lower_bound(samples.begin(), samples.end(), time,
                                        [](const TrackSample& s, double t) { return s.time < t; });
    const auto& b = *later;
    const auto& a = *(later - 1);
    const double f = keyFraction(time, a.time, b.time);
    p = {mixKeyValues(a.position.x, b.position.x, f), mixKeyValues(a.position.y, b.position.y, f)};
  }
  position = {p.x + offset.x, p.y + offset.y};
  return true;
}

std::optional<TrackSample> TrackPoint::referenceFor(double time, int direction) const {
  const TrackSample* sameSide = nullptr;
  const TrackSample* anySide = nullptr;
  auto nearer = [&](const TrackSample* best, const TrackSample& s) {
    return best == nullptr || std::fabs(s.time - time) < std::fabs(best->time - time);
  };
  for (const TrackSample& s : samples) {
    if (!s.reference) continue;
    const bool onSide = direction >= 0 ? s.time <= time + kSameTime : s.time >= time - kSameTime;
    if (onSide && nearer(sameSide, s)) sameSide = &s;
    if (nearer(anySide, s)) anySide = &s;
  }
  if (sameSide != nullptr) return *sameSide;
  if (anySide != nullptr) return *anySide;
  return std::nullopt;
}

std::string encodeTrackData(const TrackData& track) {
  // Values that would not read back are written as the reader would take them: a reference frame
  // or offset that is not a finite number as 0, such a sample not at all.
  std::string out = "track 1 " + track.kind + " ";
  appendGeneral(out, finiteOrZero(track.referenceFrame), 6);
  out += '\n';
  for (const TrackPoint& point : track.points) {
    out += "point ";
    appendGeneral(out, finiteOrZero(point.offset.x), 6);
    out += ' ';
    appendGeneral(out, finiteOrZero(point.offset.y), 6);
    out += '\n';
    for (const TrackSample& s : point.samples) {
      if (!finiteSample(s)) continue;
      // A sample's time is written in full: six digits would merge samples a few millionths of
      // a frame apart (3.000005 and 3) and reading back would keep only one of their positions.
      out += "s ";
      appendShortest(out, s.time);
      out += ' ';
      appendFixed(out, s.position.x, 4);
      out += ' ';
      appendFixed(out, s.position.y, 4);
      out += ' ';
      appendFixed(out, s.score, 3);
      out += s.reference ? " 1\n" : " 0\n";
    }
  }
  return out;
}

namespace {

// The header's reference frame: no value for a header without a number there, 0 (with a note)
// for one that is not finite, so that the track is not lost for it.
std::optional<double> readReferenceFrame(const std::string& word, std::size_t line, std::string* dropped) {
  std::string_view text = word;
  double frame = 0.0;
  if (!readLeadingNumber(text, frame)) return std::nullopt;
  if (std::isfinite(frame)) return frame;
  note(dropped, line, "gives a reference frame that is not a finite number; frame 0 was used.");
  return 0.0;
}

}  // namespace

std::optional<TrackData> decodeTrackData(std::string_view text, std::string* dropped) {
  if (dropped != nullptr) dropped->clear();
  std::istringstream in = classicStream(text);
  std::string word, reference;
  int version = 0;
  TrackData track;
  if (!(in >> word >> version >> track.kind >> reference) || word != "track" || version != 1)
    return std::nullopt;
  // The header's items may run over several lines: the notes count lines from where they end.
  const std::streamoff headerEnd = in.tellg();
  std::size_t number =
      1 + std::size_t(std::count(text.begin(), text.begin() + std::max<std::streamoff>(headerEnd, 0), '\n'));
  const std::optional<double> frame = readReferenceFrame(reference, number, dropped);
  if (!frame) return std::nullopt;
  track.referenceFrame = *frame;
  std::string line;
  std::getline(in, line);         // the rest of the header line
  std::vector<TrackSample> read;  // the sample lines of the last point so far
  while (std::getline(in, line)) {
    ++number;
    std::istringstream fields = classicStream(line);
    if (!(fields >> word)) continue;
    if (word == "point") {
      if (!track.points.empty()) placeSamples(track.points.back(), read);
      read.clear();
      TrackPoint point;
      const bool x = bool(fields >> point.offset.x);
      const bool y = x && bool(fields >> point.offset.y);
      if (!x) point.offset.x = 0.0;
      if (!y) point.offset.y = 0.0;
      if (!y) note(dropped, number, "gives an offset that cannot be read; 0 was used for it.");
      track.points.push_back(std::move(point));
    } else if (word == "s" && !track.points.empty()) {
      TrackSample s;
      int reference = 0;
      if (fields >> s.time >> s.position.x >> s.position.y >> s.score >> reference) {
        s.reference = reference != 0;
        read.push_back(s);
      } else {
        note(dropped, number, "was left out: it is not a sample of five numbers that can be read.");
      }
    }
  }
  if (!track.points.empty()) placeSamples(track.points.back(), read);
  return track;
}

}  // namespace nuvrel
