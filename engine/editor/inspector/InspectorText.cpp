#include "engine/editor/inspector/InspectorText.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>

#include "engine/crashtrail/CrashSummary.h"
#include "engine/model/TextNumbers.h"
#include "engine/ofxhost/EffectInstance.h"
#include "engine/ofxhost/HostedPlugin.h"

namespace nuvrel::editor {

int roundToInt(double value) {
  if (std::isnan(value)) return 0;
  return int(std::clamp(std::round(value), double(INT_MIN), double(INT_MAX)));
}

std::string crashBannerText(const crashtrail::Crash& crash, std::int64_t now) {
  const std::string age = crashtrail::ageText(crash, now);
  const std::string when = age.empty() ? "on " + crash.when : age + " (" + crash.when + ")";
  std::string where = "in " + crash.action;
  if (const std::string versions = crashtrail::versionsText(crash); !versions.empty())
    where += ", with " + versions;
  const std::string closing = " Its diagnostics below show what it was doing.";
  if (crash.certain) return "This plug-in crashed the host " + when + ", " + where + "." + closing;
  std::string text = "This plug-in may have crashed the host " + when + ", " + where +
                     ". Other plug-ins were running at the time, so it can't be sure which one failed";
  if (crash.alsoRunning.empty()) {
    text += ".";
  } else {
    text += " (also running: ";
    for (std::size_t i = 0; i < crash.alsoRunning.size(); ++i) text += (i ? "; " : "") + crash.alsoRunning[i];
    text += ").";
  }
  return text + closing;
}

namespace {

void appendPluginFacts(std::string& text, const HostedPlugin& plugin) {
  if (plugin.declinedHost) {
    text += HostedPlugin::declinedHostText() + "\n";
    text += plugin.describedNothing ? "(Describe returned OK and set nothing at all, not even its name.)\n"
                                    : "(Describe returned OK and declared no contexts it can run in.)\n";
  }
  text += "contexts:";
  for (const std::string& context : plugin.supportedContexts()) text += " " + context;
  text += "\n";
  const std::vector<std::string> gaps = plugin.hostGaps();
  if (gaps.empty()) {
    text += "no host requests recorded\n";
  } else {
    text += "what it asked Zelvo, in order (missing features, host values read, messages):\n";
    for (const std::string& gap : gaps) text += "  - " + gap + "\n";
  }
  text += plugin.actionTimes();
}

void appendCrash(std::string& text, const crashtrail::Crash& crash, std::int64_t now) {
  text += crash.certain ? "crashed the host in " : "may have crashed the host in ";
  text += crash.action + " (" + crash.when;
  if (const std::string age = crashtrail::ageText(crash, now); !age.empty()) text += ", " + age;
  text += "); bundle " + crash.pluginText + "\n";
  const std::string versions = crashtrail::versionsText(crash);
  text +=
      "versions then: " + (versions.empty() ? std::string("not recorded (before Zelvo 0.27)") : versions) +
      "\n";
  if (!crash.thread.empty()) text += "thread: " + crash.thread + "\n";
  if (!crash.certain) text += "(no fault was seen on one thread; these plug-ins were also running:)\n";
  for (const std::string& id : crash.alsoRunning) text += "  also running: " + id + "\n";
  text += "last host calls before the crash, oldest first:\n";
  for (const std::string& note : crash.notes) text += "  - " + note + "\n";
}

void appendSettings(std::string& text, const EffectInstance& instance) {
  text += "settings (name: type \"label\", group; secret = hidden, interact = draws its own control):\n";
  if (!instance.handle) return;
  constexpr std::string_view kTypePrefix = "OfxParamType";
  for (const auto& param : instance.handle->paramSet.params) {
    std::string_view type = param->type;
    if (type.rfind(kTypePrefix, 0) == 0) type.remove_prefix(kTypePrefix.size());
    text += "  - " + param->name + ": " + std::string(type) + " \"" +
            param->props.getString("OfxPropLabel", 0, "") + "\"";
    if (const std::string parent = param->props.getString("OfxParamPropParent", 0, ""); !parent.empty())
      text += ", in " + parent;
    if (param->props.getInt("OfxParamPropSecret", 0, 0) != 0) text += ", secret";
    if (param->props.getInt("OfxParamPropEnabled", 0, 1) == 0) text += ", disabled";
    if (param->props.getPointer("OfxParamPropInteractV1", 0) != nullptr) text += ", interact";
    text += "\n";
  }
}

}  // namespace

std::string diagnosticsText(const DiagnosticsFacts& facts) {
  std::string text = "Zelvo diagnostics\n";
  if (facts.node)
    text += "plug-in: " + facts.node->plugin.id + " v" + std::to_string(facts.node->plugin.major) + "." +
            std::to_string(facts.node->plugin.minor) + "\n";
  text += "status: " + facts.status.message + "\n";
  if (facts.plugin)
    appendPluginFacts(text, *facts.plugin);
  else if (facts.status.state != NodeState::NotInstalled)
    text += "plug-in binary did not load\n";
  if (facts.crash) appendCrash(text, *facts.crash, facts.now);
  if (facts.instance) appendSettings(text, *facts.instance);
  return text;
}

std::string colorHexText(const std::array<float, 3>& rgb) {
  char text[8];
  int bytes[3];
  for (int i = 0; i < 3; ++i) {
    const float c = std::isnan(rgb[i]) ? 0.0f : std::clamp(rgb[i], 0.0f, 1.0f);
    bytes[i] = int(std::lround(c * 255.0f));
  }
  std::snprintf(text, sizeof text, "%02X%02X%02X", bytes[0], bytes[1], bytes[2]);
  return text;
}

std::optional<std::array<float, 3>> colorFromHex(std::string_view text) {
  if (text.size() != 6) return std::nullopt;
  unsigned value = 0;
  for (const char c : text) {
    int digit = -1;
    if (c >= '0' && c <= '9') digit = c - '0';
    if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    if (digit < 0) return std::nullopt;
    value = value * 16 + unsigned(digit);
  }
  return std::array<float, 3>{float((value >> 16) & 0xFF) / 255.0f, float((value >> 8) & 0xFF) / 255.0f,
                              float(value & 0xFF) / 255.0f};
}

std::optional<ParamValue> newNodeValue(const Param& param) {
  const std::string text = param.props.getString("QuenmarkNewNodeValue", 0, "");
  if (text.empty()) return std::nullopt;
  ParamValue value;
  value.type = param.type;
  if (param.type == "OfxParamTypeChoice") {
    const std::vector<std::string> options = param.props.getStrings("OfxParamPropChoiceOption");
    const auto found = std::find(options.begin(), options.end(), text);
    if (found == options.end()) return std::nullopt;
    value.values = {double(found - options.begin())};
    value.text = text;
    return value;
  }
  const int storage = paramStorage(param.type);
  if (storage != 1 && storage != 2) return std::nullopt;
  // Read as the C locale reads numbers, whatever locale the host runs in: a comma-decimal locale
  // would otherwise stop at the first point and drop the rest of the value.
  std::string_view rest = text;
  double number = 0.0;
  while (readLeadingNumber(rest, number))
    if (std::isfinite(number)) value.values.push_back(number);
  if (value.values.size() != std::size_t(paramDimension(param.type))) return std::nullopt;
  return value;
}

std::optional<ShowWhenRule> parseShowWhen(std::string_view text) {
  const std::size_t colon = text.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  ShowWhenRule rule;
  rule.param = std::string(text.substr(0, colon));
  // As atoi reads: leading white space, a sign, digits; no number reads as 0.
  std::string_view rest = text.substr(colon + 1);
  std::size_t i = 0;
  while (i < rest.size() && (rest[i] == ' ' || (rest[i] >= '\t' && rest[i] <= '\r'))) ++i;
  bool negative = false;
  if (i < rest.size() && (rest[i] == '+' || rest[i] == '-')) negative = rest[i++] == '-';
  long long number = 0;
  for (; i < rest.size() && rest[i] >= '0' && rest[i] <= '9'; ++i)
    number = std::min<long long>(number * 10 + (rest[i] - '0'), 1LL << 40);
  number = negative ? -number : number;
  rule.value = int(std::clamp<long long>(number, INT_MIN, INT_MAX));
  return rule;
}

}  // namespace nuvrel::editor
