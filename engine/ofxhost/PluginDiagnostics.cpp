// What a hosted plug-in asked of this host and did not get, how long its actions take, what it
// answers to the frames-needed question and the black pictures it returns. All of it only
// observes; the editor shows it so that a user can see why a plug-in misbehaves.

#include <sys/utsname.h>

#include <cmath>
#include <cstdio>

#include "engine/ofxhost/Host.h"
#include "engine/ofxhost/HostedPlugin.h"

namespace nuvrel {

double g_slowActionSeconds = 0.0;

namespace {

// Gap texts noted during render actions and all others have separate caps, so a flood of one kind
// can't crowd out the other. Together they bound the list at 450 texts, which also bounds the
// linear duplicate search in recordHostGap.
constexpr std::int32_t kRenderGapCap = 150;
constexpr std::size_t kOtherGapCap = 300;
// Counted per action name: eight texts with a duration, then one closing text.
constexpr std::int32_t kSlowReports = 8;
constexpr std::size_t kFramesNeededAnswers = 8;
constexpr std::int32_t kBlackPictureReports = 3;

bool startsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

// Goes by the bracketed action name that reportHostGap and the note functions put in front, so a
// text recorded outside an action counts as a non-render one.
bool isRenderGap(const std::string& text) {
  return startsWith(text, "[Render]") || startsWith(text, "[BeginSequenceRender]") ||
         startsWith(text, "[EndSequenceRender]");
}

// Fewer decimals as the time grows: 0.05 gives "0.05 s", 2.34 gives "2.3 s" and 12.3 gives "12 s".
std::string durationText(double seconds) {
  char buffer[64];
  const char* format = seconds >= 10.0 ? "%.0f s" : seconds >= 1.0 ? "%.1f s" : "%.2f s";
  std::snprintf(buffer, sizeof buffer, format, seconds);
  return buffer;
}

// The system this runs on, for the letter to a plug-in's maker.
std::string systemText() {
  // Zero-filled, so sysname can still be read as an empty text if uname fails without writing to
  // it.
  struct utsname names {};
  if (uname(&names) != 0 || names.release[0] == '\0')
    return std::string(names.sysname) + " (version unknown)";
  return std::string(names.sysname) + " " + names.release;
}

}  // namespace

std::string frameText(double frame) {
  char buffer[64];
  // %g drops trailing zeros: frame 12.0 reads "12" and 12.5 reads "12.5".
  std::snprintf(buffer, sizeof buffer, "%g", frame);
  return buffer;
}

// "OfxImageEffectActionRender" becomes "Render" and "OfxActionDescribe" becomes "Describe". A name
// with neither prefix is kept whole, and null gives an empty text.
std::string shortActionName(const char* action) {
  std::string name = action ? action : "";
  for (const char* prefix : {"OfxImageEffectAction", "OfxAction"})
    if (startsWith(name, prefix)) return name.substr(std::char_traits<char>::length(prefix));
  return name;
}

double HostedPlugin::slowActionSeconds() { return g_slowActionSeconds > 0.0 ? g_slowActionSeconds : 2.0; }

// Keeps each distinct text once, in order of first arrival. Once the cap of its kind is reached, a
// new text is dropped silently.
void HostedPlugin::recordHostGap(const std::string& text) {
  std::lock_guard<std::mutex> lock(gapMutex);
  bool render = isRenderGap(text);
  if (render && renderGapCount >= kRenderGapCap) return;
  // The list holds both kinds, so the others are what remains after the render ones: 200 texts
  // with 150 of them from renders leave 50 against this cap. renderGapCount grows only after a
  // push, which keeps the unsigned subtraction from wrapping.
  if (!render && hostGapTexts.size() - std::size_t(renderGapCount) >= kOtherGapCap) return;
  for (const std::string& known : hostGapTexts)
    if (known == text) return;
  hostGapTexts.push_back(text);
  if (render) ++renderGapCount;
}

// Files the text under the plug-in that is current at the time of the call; with none current
// there is nobody to file it under and it is dropped.
void reportHostGap(const std::string& text) {
  HostedPlugin* plugin = HostedPlugin::current();
  if (!plugin) return;
  const char* action = HostedPlugin::currentAction();
  if (!action) {
    plugin->recordHostGap(text);
    return;
  }
  plugin->recordHostGap('[' + shortActionName(action) + "] " + text);
}

std::vector<std::string> HostedPlugin::hostGaps() const {
  // The list is copied under the lock, so the caller can walk its copy while other threads go on
  // recording.
  std::lock_guard<std::mutex> lock(gapMutex);
  return hostGapTexts;
}

// A frame that isn't finite stands for an action without one: it is timed all the same, but the
// texts leave the frame out.
void HostedPlugin::noteActionTime(const char* action, double seconds, double frame) {
  if (!action || !std::isfinite(seconds)) return;
  std::string name = shortActionName(action);
  std::string gap;
  {
    std::lock_guard<std::mutex> lock(diagnosticsMutex);
    // try_emplace tells whether the action is new; the first timing must set longest and its frame
    // whatever its length.
    auto [it, first] = timings.try_emplace(name);
    ActionTime& t = it->second;
    ++t.count;
    t.last = seconds;
    if (first || seconds > t.longest) {
      t.longest = seconds;
      t.frameOfLongest = frame;
    }
    // slowNoted runs from 0 to 9. Slow calls one to eight each write a text, the ninth writes the
    // closing one and raises the count past the limit, and from the tenth on only count, last and
    // longest change.
    if (seconds >= slowActionSeconds() && t.slowNoted <= kSlowReports) {
      if (t.slowNoted < kSlowReports) {
        gap = "[" + name + "] took " + durationText(seconds);
        if (std::isfinite(frame)) gap += " at frame " + frameText(frame);
      } else {
        gap = "[" + name + "] took over " + durationText(slowActionSeconds()) + " more than " +
              std::to_string(kSlowReports) + " times; later ones are only counted (action times)";
      }
      ++t.slowNoted;
    }
  }
  // Recorded after diagnosticsMutex is released, so this function never holds it together with
  // gapMutex.
  if (!gap.empty()) recordHostGap(gap);
}

// One line such as "action times: Render 12x, longest 2.3 s (frame 40), last 0.05 s", with actions
// parted by semicolons. Empty, without even the line break, when nothing was timed.
std::string HostedPlugin::actionTimes() const {
  std::lock_guard<std::mutex> lock(diagnosticsMutex);
  if (timings.empty()) return "";
  std::string line = "action times:";
  bool first = true;
  for (const auto& [name, t] : timings) {
    line += first ? " " : "; ";
    first = false;
    line += name + " " + std::to_string(t.count) + "x, longest " + durationText(t.longest);
    if (std::isfinite(t.frameOfLongest)) line += " (frame " + frameText(t.frameOfLongest) + ")";
    line += ", last " + durationText(t.last);
  }
  return line + "\n";
}

// Reports each different answer once, with the frame that first gave it. The ninth different
// answer yields a single overflow text; further new ones are neither stored nor reported.
void HostedPlugin::noteFramesNeeded(const std::string& answer, double frame) {
  std::string gap;
  {
    std::lock_guard<std::mutex> lock(diagnosticsMutex);
    for (const std::string& known : framesNeededAnswers)
      if (known == answer) return;
    if (framesNeededAnswers.size() >= kFramesNeededAnswers) {
      if (framesNeededOverflowNoted) return;
      framesNeededOverflowNoted = true;
      gap = "[GetFramesNeeded] gave more than " + std::to_string(kFramesNeededAnswers) +
            " different answers: the frames it reads change from frame to frame";
    } else {
      framesNeededAnswers.push_back(answer);
      gap = "[GetFramesNeeded] answered " + answer + " (first at frame " + frameText(frame) + ")";
    }
  }
  recordHostGap(gap);
}

void HostedPlugin::noteBlackPicture(double frame, GpuBackend backend) {
  // fetch_add gives each caller the count before its own, so renders running at once still take
  // different numbers: 0 to 2 name their frame, 3 writes the summary, and later ones are only
  // counted.
  std::int32_t before = blackPictureCount.fetch_add(1);
  if (before < kBlackPictureReports)
    recordHostGap("[Render] returned a black picture at frame " + frameText(frame) + " on " +
                  gpuBackendLabel(backend) + " while its input isn't black");
  else if (before == kBlackPictureReports)
    recordHostGap("[Render] returned black pictures on more frames while its input isn't black (not listed)");
}

std::string HostedPlugin::declinedHostText() {
  return "This plug-in didn't set itself up for Zelvo. Some plug-ins only run in the host applications they "
         "list. "
         "Zelvo always identifies itself honestly (com.nuvrel.host), so ask the plug-in's maker to support "
         "Zelvo.";
}

// Builds a letter the user can send to the plug-in's maker, from the load state, the host's
// descriptor and the running system.
std::string HostedPlugin::makerNote() const {
  std::string id = identifier();
  // Without a label of its own the plug-in is named by its identifier alone, not twice.
  std::string name = label() == id ? id : label() + " (" + id + ")";
  std::string version = std::to_string(versionMajor()) + "." + std::to_string(versionMinor());
  std::string status;
  // The more specific finding is tested first: if both flags are set, the letter says that nothing
  // was set at all rather than that only the contexts are missing. Both flags count only for a
  // plug-in that loaded.
  if (loaded && describedNothing)
    status =
        "kOfxActionDescribe returned OK but set no properties at all (not even its label or supported "
        "contexts), so Zelvo can't create an instance.";
  else if (loaded && declinedHost)
    status =
        "kOfxActionDescribe returned OK but declared no supported contexts "
        "(kOfxImageEffectPropSupportedContexts is empty), so Zelvo can't create an instance.";
  else if (loaded)
    status = "the plug-in set itself up normally.";
  else
    status = "the plug-in did not load (" + (loadError.empty() ? std::string("no reason given") : loadError) +
             ").";
  const PropertySet& host = Host::get().descriptor;
  // The version is read as two ints, major then minor; a descriptor without them reads as "1.0".
  std::string api = std::to_string(host.getInt(kOfxPropAPIVersion, 0, 1)) + "." +
                    std::to_string(host.getInt(kOfxPropAPIVersion, 1, 0));
  std::string setHost = setHostExported ? "exported by the plug-in and called before OfxGetPlugin"
                                        : "not exported by the plug-in (optional in OFX 1.5)";
  return "Hello,\n\nI'd like to use " + name + " version " + version +
         " in Zelvo, an OpenFX host that runs inside Avid Media Composer (by Quenmark). It doesn't run there "
         "yet: " +
         status +
         "\n\nZelvo identifies itself honestly and doesn't pretend to be another application. Would you "
         "consider "
         "supporting it?\n\nDetails:\n- Plug-in: " +
         id + " v" + version + "\n- Host: Zelvo " + kEngineVersionText + " build " + kEngineBuildNumber +
         ", host id " + kOfxHostId + " (kOfxPropName), OFX API " + api + "\n- OS: " + systemText() +
         " (x64)" + "\n- OfxSetHost: " + setHost + "\n\nThank you!\n";
}

}  // namespace nuvrel
