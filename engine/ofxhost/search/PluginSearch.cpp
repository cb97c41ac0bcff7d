#include "engine/ofxhost/search/PluginSearch.h"

#include <dlfcn.h>
#include <link.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>
#include <utility>

#include "engine/model/PrintableText.h"
#include "search/GateRecord.h"

namespace nuvrel {

namespace fs = std::filesystem;

namespace {

// Made on first use: a program may name its engine while its static objects are made.
struct EngineChoice {
  std::mutex mutex;
  fs::path engine;
};
EngineChoice& engineChoice() {
  static EngineChoice* const choice = new EngineChoice;
  return *choice;
}

// The search process loads the engine, each of its libraries behind the gate, before it searches:
// far longer than a step of a plug-in's, mostly under the sanitizers.
constexpr int kStartSeconds = 120;
// Search processes at once, at the most.
constexpr std::size_t kSearchProcesses = 4;
// A step that takes this long is said to be taking long.
constexpr long long kSlowStepMs = 5000;

void sayProgress(const std::string& line) {
  std::fflush(stdout);
  std::fprintf(stderr, "Zelvo: OpenFX plug-in search: %s\n", printableLine(line, 2048).c_str());
}

long long nowMs() {
  timespec now;
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return (long long)(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

std::string signalText(int signal) {
  switch (signal) {
    case SIGSEGV:
      return "SIGSEGV, a segmentation fault";
    case SIGBUS:
      return "SIGBUS, a bus error";
    case SIGILL:
      return "SIGILL, an illegal instruction";
    case SIGFPE:
      return "SIGFPE, an arithmetic fault";
    case SIGABRT:
      return "SIGABRT: it aborted";
    case SIGTRAP:
      return "SIGTRAP";
    case SIGSYS:
      return "SIGSYS, a bad system call";
    case SIGKILL:
      return "SIGKILL";
    case SIGTERM:
      return "SIGTERM";
    default:
      return "signal " + std::to_string(signal);
  }
}

bool crashSignal(int signal) {
  return signal == SIGSEGV || signal == SIGBUS || signal == SIGILL || signal == SIGFPE || signal == SIGABRT ||
         signal == SIGTRAP || signal == SIGSYS;
}

// Where a step of the search is, as a sentence says it.
std::string stepText(const std::string& step) {
  if (step == "dlopen") return "as its library was opened (its constructors)";
  if (step.empty()) return "as it was searched";
  return "in " + printableText(step);
}

std::string beforeNamed(const SearchedBundle& bundle) {
  return bundle.named.empty() ? ", before it named any plug-in" : "";
}

std::string unanswered(const SearchedBundle& bundle) {
  return bundle.named.empty() ? beforeNamed(bundle) : ", before it had answered";
}

// One search process and the bundles it was handed.
class Batch {
 public:
  Batch(SearchRun& run, const std::vector<std::size_t>& bundles, bool handHost, const SearchHelper& helper,
        const fs::path& engine, LoaderJudge& judge)
      : run_(run),
        bundles_(bundles),
        handHost_(handHost),
        child_(helper, {"plugins", engine.string()}, true),
        // Each file the loader maps is judged as it is mapped: a path's own folder needs no word of
        // its own, nor a load's end.
        steps_(judge, helper, 0) {}

  // Runs it to its end. What is left to search again (those it did not reach, those whose fault
  // could not be told apart) is the answer; empty when the batch is done or can't run at all.
  std::vector<std::size_t> run();

 private:
  GateReply judge(const GateStep& step);
  void take(const std::string& record);
  void fault(std::size_t bundle, SearchFault kind, std::string why);
  void feed();
  std::vector<std::size_t> finish();

  SearchRun& run_;
  std::vector<std::size_t> bundles_;
  bool handHost_;
  GatedChild child_;
  LoadSteps steps_;
  bool started_ = false;  // the engine is loaded and searching
  bool done_ = false;     // every bundle answered; the threads are being watched
  bool over_ = false;
  int current_ = -1;
  std::string step_;
  std::optional<std::string> startFailure_;
  std::set<std::size_t> answered_;
  std::size_t nextCommand_ = 0;  // the next of bundles_ to hand over
  static constexpr std::size_t kCommandsAhead = 8;
  bool faultSaid_ = false;  // a crash or an exit was said by the process itself
  int faultBundle_ = -1;    // of which bundle
  struct Exit {
    int bundle = -1;
    bool ownThread = false;
    std::string step;
  };
  std::optional<Exit> exited_;  // a bundle's code called exit
  bool slowSaid_ = false;   // the user was told that a step is taking long
  std::optional<std::string> replaced_;  // the bundle's library was another file than the one judged
  bool hung_ = false;
  long long lastProgress_ = 0;
};

// The bundles go to the process a few ahead of the one it is searching, never so many that what
// is waiting to be read could fill the channel while the process waits on the gate.
void Batch::feed() {
  while (nextCommand_ < bundles_.size() && nextCommand_ < answered_.size() + kCommandsAhead) {
    const std::size_t i = bundles_[nextCommand_++];
    nlohmann::json command;
    command["bundle"] = i;
    command["binary"] = run_.bundles[i].binary;
    command["folder"] = run_.bundles[i].bundle;
    command["host"] = handHost_;
    if (!writeRecord(child_.commands(), 'N', command.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)))
      nextCommand_ = bundles_.size();
  }
  if (nextCommand_ >= bundles_.size()) child_.closeCommands();
}

GateReply Batch::judge(const GateStep& step) {
  lastProgress_ = nowMs();
  // The bundle's library is loaded as the file judged before the search, or not at all.
  if (step.kind == kGateOpen && current_ >= 0 && std::size_t(current_) < run_.bundles.size()) {
    const SearchedBundle& bundle = run_.bundles[std::size_t(current_)];
    if (step.name == bundle.binary && !bundle.library.sameFile(step.dev, step.ino)) {
      replaced_ = printablePath(bundle.binary) + " was replaced while it was being searched";
      return {kGateStop, {}};
    }
  }
  return steps_.judge(step);
}

void Batch::fault(std::size_t bundle, SearchFault kind, std::string why) {
  SearchedBundle& searched = run_.bundles[bundle];
  if (searched.fault != SearchFault::None) return;
  searched.fault = kind;
  searched.why = std::move(why);
  searched.plugins.clear();
}

void Batch::take(const std::string& record) {
  const char channel = record.empty() ? '\0' : record[0];
  const std::string body = record.substr(1);
  const std::size_t line = body.find('\n');
  const std::string kind = body.substr(0, line);
  const std::string rest = line == std::string::npos ? std::string() : body.substr(line + 1);
  const auto number = [](const std::string& text) {
    try {
      return std::stoi(text);
    } catch (...) {
      return -1;
    }
  };
  if (channel == 'F') {
    // "fault|exit \n bundle \n signal \n own|main", said by the process as it went down.
    std::vector<std::string> fields;
    for (std::size_t at = 0; at <= rest.size();) {
      const std::size_t end = std::min(rest.find('\n', at), rest.size());
      fields.push_back(rest.substr(at, end - at));
      at = end + 1;
    }
    if (fields.size() < 3) return;
    const int bundle = number(fields[0]);
    if (bundle < 0 || std::size_t(bundle) >= run_.bundles.size()) return;
    const bool own = fields[2] == "own";
    faultSaid_ = true;
    faultBundle_ = bundle;
    SearchedBundle& searched = run_.bundles[std::size_t(bundle)];
    if (kind == "fault") {
      const std::string signal = signalText(number(fields[1]));
      fault(std::size_t(bundle), SearchFault::Crashed,
            own ? "a thread it started crashed the plug-in search's process (" + signal + ")"
                : "it crashed the plug-in search's process (" + signal + ") " +
                      stepText(bundle == current_ ? step_ : std::string()) + beforeNamed(searched));
    } else {
      // Said with the status it ends with, once it has.
      exited_ = {bundle, own, bundle == current_ ? step_ : std::string()};
    }
    return;
  }
  lastProgress_ = nowMs();
  if (kind == "searching") {
    started_ = true;
    run_.process.add(steps_.take());
  } else if (kind == "step") {
    const std::size_t cut = rest.find('\n');
    const int bundle = number(rest.substr(0, cut));
    if (bundle != current_) {
      // What was judged since the last bundle's answer is the search process's own.
      if (current_ < 0) run_.process.add(steps_.take());
      current_ = bundle;
    }
    step_ = cut == std::string::npos ? std::string() : rest.substr(cut + 1);
    slowSaid_ = false;
  } else if (kind == "named") {
    const std::size_t cut = rest.find('\n');
    const int bundle = number(rest.substr(0, cut));
    if (bundle < 0 || std::size_t(bundle) >= run_.bundles.size()) return;
    try {
      for (const auto& id : nlohmann::json::parse(rest.substr(cut + 1)))
        run_.bundles[std::size_t(bundle)].named.push_back(id.get<std::string>());
    } catch (...) {
    }
  } else if (kind == "bundle") {
    nlohmann::json result;
    try {
      result = nlohmann::json::parse(rest);
    } catch (...) {
      return;
    }
    const int bundle = result.value("bundle", -1);
    if (bundle < 0 || std::size_t(bundle) >= run_.bundles.size()) return;
    SearchedBundle& searched = run_.bundles[std::size_t(bundle)];
    searched.closure = steps_.take();
    // The library itself is the bundle's own stamp, judged apart.
    std::erase_if(searched.closure.files, [&](const JudgedFile& file) { return file.stamp == searched.library; });
    searched.setHostExported = result.value("setHost", false);
    try {
      for (const auto& error : result.at("errors")) searched.errors.push_back(error.get<std::string>());
      for (const auto& p : result.at("plugins")) {
        SearchedPlugin plugin;
        plugin.identifier = p.at("id").get<std::string>();
        plugin.versionMajor = p.at("major").get<std::int32_t>();
        plugin.versionMinor = p.at("minor").get<std::int32_t>();
        plugin.pluginApi = p.at("api").get<std::string>();
        plugin.apiVersion = p.at("apiVersion").get<std::int32_t>();
        plugin.index = p.at("index").get<std::int32_t>();
        plugin.label = p.at("label").get<std::string>();
        plugin.grouping = p.at("grouping").get<std::string>();
        plugin.description = p.at("description").get<std::string>();
        plugin.contexts = p.at("contexts").get<std::vector<std::string>>();
        plugin.loadError = p.at("loadError").get<std::string>();
        searched.plugins.push_back(std::move(plugin));
      }
    } catch (...) {
      searched.plugins.clear();
      fault(std::size_t(bundle), SearchFault::Crashed, "what the plug-in search said of it can't be read");
    }
    answered_.insert(std::size_t(bundle));
    current_ = -1;
    step_.clear();
    feed();
  } else if (kind == "done") {
    done_ = true;
    current_ = -1;
  } else if (kind == "over") {
    over_ = true;
  } else if (kind == "failed") {
    if (!started_) startFailure_ = rest;
  }
}

std::vector<std::size_t> Batch::run() {
  std::string why;
  if (!child_.start(why)) {
    startFailure_ = why;
    return finish();
  }
  feed();
  lastProgress_ = nowMs();
  const auto judge = [this](const GateStep& step) { return this->judge(step); };
  for (;;) {
    const long long limit = !started_ ? kStartSeconds * 1000LL
                            : done_   ? kThreadWatchMs + 10000LL
                                      : searchStepSeconds() * 1000LL;
    long long left = lastProgress_ + limit - nowMs();
    if (started_ && !done_ && !slowSaid_ && kSlowStepMs < limit)
      left = std::min(left, lastProgress_ + kSlowStepMs - nowMs());
    std::string record;
    const GatedChild::Wait wait = child_.next(judge, int(std::max(0LL, std::min(left, 1LL << 30))), record);
    if (wait == GatedChild::Wait::Record) {
      take(record);
      continue;
    }
    if (wait == GatedChild::Wait::TimedOut) {
      if (started_ && !done_ && current_ >= 0 && !slowSaid_ && nowMs() - lastProgress_ >= kSlowStepMs) {
        // Long work shows itself: the user hears which bundle keeps the start waiting.
        slowSaid_ = true;
        sayProgress(printablePath(run_.bundles[std::size_t(current_)].bundle) + " has not answered for " +
                    std::to_string(kSlowStepMs / 1000) + " s " + stepText(step_) + "; the search stops it after " +
                    std::to_string(searchStepSeconds()) + " s");
        continue;
      }
      if (nowMs() - lastProgress_ < limit) continue;
      hung_ = started_ && !done_ && current_ >= 0;
      child_.kill();
      if (!started_) startFailure_ = "the plug-in search's process did not start within " +
                                     std::to_string(kStartSeconds) + " s";
      break;
    }
    if (wait == GatedChild::Wait::Unreadable && current_ >= 0)
      fault(std::size_t(current_), SearchFault::Crashed, "what the plug-in search said of it can't be read");
    break;
  }
  return finish();
}

std::vector<std::size_t> Batch::finish() {
  std::vector<std::size_t> again;
  // The bundle in progress when the process ended takes the blame, unless another bundle's thread
  // said it brought the process down: the one in progress is then searched again.
  const bool otherFault = faultSaid_ && faultBundle_ != current_;
  if (current_ >= 0 && answered_.count(std::size_t(current_)) == 0 && !otherFault) {
    const std::size_t bundle = std::size_t(current_);
    SearchedBundle& searched = run_.bundles[bundle];
    const int status = child_.status();
    if (replaced_) {
      // Not a fault of the bundle's: it is searched again at the next start, as it is then.
      fault(bundle, SearchFault::Stopped, *replaced_ + "; it is searched again at the next start");
    } else if (steps_.refusal()) {
      fault(bundle, SearchFault::Refused, *steps_.refusal());
      searched.closure = steps_.take();
    } else if (hung_) {
      fault(bundle, SearchFault::Hung,
            "it did not answer for " + std::to_string(searchStepSeconds()) + " s " + stepText(step_) +
                ", so the plug-in search stopped it" + beforeNamed(searched));
    } else if (searched.fault == SearchFault::None && WIFSIGNALED(status) && crashSignal(WTERMSIG(status))) {
      fault(bundle, SearchFault::Crashed,
            "it crashed the plug-in search's process (" + signalText(WTERMSIG(status)) + ") " + stepText(step_) +
                beforeNamed(searched));
    } else if (searched.fault == SearchFault::None && WIFSIGNALED(status)) {
      fault(bundle, SearchFault::Stopped,
            "the plug-in search's process was stopped from outside (" + signalText(WTERMSIG(status)) + ") " +
                stepText(step_) + "; it is searched again at the next start");
    } else if (searched.fault == SearchFault::None && WIFEXITED(status)) {
      fault(bundle, SearchFault::Exited,
            "it ended the plug-in search's process (exit status " + std::to_string(WEXITSTATUS(status)) + ") " +
                stepText(step_) + unanswered(searched));
    }
  }
  if (exited_ && exited_->bundle >= 0 && run_.bundles[std::size_t(exited_->bundle)].fault == SearchFault::None) {
    const int status = child_.status();
    const std::string how = WIFEXITED(status) ? " (exit status " + std::to_string(WEXITSTATUS(status)) + ")" : "";
    const SearchedBundle& searched = run_.bundles[std::size_t(exited_->bundle)];
    fault(std::size_t(exited_->bundle), SearchFault::Exited,
          exited_->ownThread ? "a thread it started ended the plug-in search's process" + how +
                                   " before it had answered"
                             : "it ended the plug-in search's process" + how + " " + stepText(exited_->step) +
                                   unanswered(searched));
  } else if (!startFailure_ && !done_ && started_ && current_ < 0 && steps_.refusal()) {
    startFailure_ = *steps_.refusal();
  } else if (!startFailure_ && !started_) {
    startFailure_ = !child_.gated()    ? std::string("the search process's loader did not take its audit module, so "
                                                      "nothing it would load could be judged")
                    : steps_.refusal() ? *steps_.refusal()
                                       : std::string("the plug-in search's process ended before it started searching");
  }
  // A process that went down once every bundle had answered, saying nothing: one of the bundles
  // whose threads it was watching did it. Each is searched again alone, which tells.
  const int status = child_.status();
  const bool wentDown = WIFSIGNALED(status) || (WIFEXITED(status) && WEXITSTATUS(status) != 0);
  if (done_ && !over_ && !faultSaid_ && wentDown && bundles_.size() > 1) {
    for (const std::size_t bundle : bundles_) {
      answered_.erase(bundle);
      run_.bundles[bundle].plugins.clear();
      run_.bundles[bundle].errors.clear();
      run_.bundles[bundle].named.clear();
      again.push_back(bundle);
    }
    return again;
  }
  if (done_ && !over_ && !faultSaid_ && wentDown && bundles_.size() == 1)
    fault(bundles_[0], SearchFault::Crashed,
          WIFSIGNALED(status) ? "a thread it started took the plug-in search's process down (" +
                                    signalText(WTERMSIG(status)) + ")"
                              : "a thread it started ended the plug-in search's process before it had answered");
  if (startFailure_) {
    for (const std::size_t bundle : bundles_)
      if (answered_.count(bundle) == 0 && run_.bundles[bundle].fault == SearchFault::None)
        fault(bundle, SearchFault::Stopped, "the plug-in search can't run: " + *startFailure_);
    if (!run_.failure) run_.failure = *startFailure_;
    return again;
  }
  // The rest go to a new process.
  for (const std::size_t bundle : bundles_)
    if (answered_.count(bundle) == 0 && run_.bundles[bundle].fault == SearchFault::None) again.push_back(bundle);
  return again;
}

}  // namespace

int searchStepSeconds() {
  if (const char* text = std::getenv("ZELV_PLUGIN_SEARCH_SECONDS"); text != nullptr && *text != '\0') {
    char* end = nullptr;
    const long seconds = std::strtol(text, &end, 10);
    if (end != nullptr && *end == '\0' && seconds >= 1 && seconds <= 600) return int(seconds);
  }
  return 20;
}

void setSearchEngine(const fs::path& engine) {
  EngineChoice& choice = engineChoice();
  std::lock_guard<std::mutex> lock(choice.mutex);
  choice.engine = engine;
}

std::optional<fs::path> searchEngine(std::string& why) {
  {
    EngineChoice& choice = engineChoice();
    std::lock_guard<std::mutex> lock(choice.mutex);
    if (!choice.engine.empty()) return choice.engine;
  }
  // The library that holds this code, unless that is the program itself.
  struct Found {
    const void* address;
    std::string path;
    bool program = false;
  } found{reinterpret_cast<const void*>(&runPluginSearch), {}, false};
  ::dl_iterate_phdr(
      [](dl_phdr_info* info, std::size_t, void* data) {
        auto* f = static_cast<Found*>(data);
        for (int i = 0; i < info->dlpi_phnum; ++i) {
          const ElfW(Phdr)& segment = info->dlpi_phdr[i];
          if (segment.p_type != PT_LOAD) continue;
          const auto start = std::uintptr_t(info->dlpi_addr + segment.p_vaddr);
          const auto at = reinterpret_cast<std::uintptr_t>(f->address);
          if (at >= start && at < start + segment.p_memsz) {
            f->path = info->dlpi_name != nullptr ? info->dlpi_name : "";
            f->program = f->path.empty();
            return 1;
          }
        }
        return 0;
      },
      &found);
  if (found.program || found.path.empty()) {
    why = "this program holds the engine's code itself, and names no engine library to search with";
    return std::nullopt;
  }
  std::error_code ec;
  const fs::path absolute = fs::absolute(found.path, ec);
  return ec ? fs::path(found.path) : absolute;
}

SearchRun searchBundles(const std::vector<BundleToSearch>& bundles, bool handHost, LoaderJudge& judge) {
  SearchRun run;
  for (const BundleToSearch& bundle : bundles) {
    SearchedBundle searched;
    searched.bundle = bundle.bundle;
    searched.binary = bundle.binary;
    searched.library = bundle.library;
    run.bundles.push_back(std::move(searched));
  }
  if (bundles.empty()) return run;
  std::string why;
  const auto stopAll = [&](const std::string& reason) {
    run.failure = reason;
    for (SearchedBundle& bundle : run.bundles) {
      bundle.fault = SearchFault::Stopped;
      bundle.why = "the plug-in search can't run: " + reason;
    }
    return run;
  };
  const std::optional<fs::path> engine = searchEngine(why);
  if (!engine) return stopAll(why);
  const std::optional<SearchHelper> helper = findSearchHelper(*engine, why);
  if (!helper) return stopAll(why);
  // Bundles are searched by a few processes at once, each its share in turn, where there are
  // cores for them: a first search of many bundles takes what one process would take of a share.
  const std::size_t processes = std::clamp<std::size_t>(
      std::min<std::size_t>(std::max(1u, std::thread::hardware_concurrency()), (bundles.size() + 15) / 16), 1,
      kSearchProcesses);
  std::vector<std::vector<std::size_t>> shares(processes);
  for (std::size_t i = 0; i < bundles.size(); ++i) shares[i * processes / bundles.size()].push_back(i);
  std::mutex runMutex;
  const auto searchShare = [&](std::vector<std::size_t> share) {
    std::vector<std::vector<std::size_t>> batches = {std::move(share)};
    while (!batches.empty()) {
      std::vector<std::size_t> batch = std::move(batches.back());
      batches.pop_back();
      if (batch.empty()) continue;
      SearchRun part;
      {
        // The share's own entries are the ones written; the others' are not read.
        std::lock_guard<std::mutex> lock(runMutex);
        part.bundles = run.bundles;
      }
      Batch running(part, batch, handHost, *helper, *engine, judge);
      std::vector<std::size_t> again = running.run();
      {
        std::lock_guard<std::mutex> lock(runMutex);
        for (const std::size_t i : batch) run.bundles[i] = part.bundles[i];
        run.process.add(part.process);
        if (part.failure && !run.failure) run.failure = part.failure;
      }
      if (part.failure) break;
      if (again != batch) {
        batches.push_back(std::move(again));
      } else if (batch.size() > 1) {
        // Nothing of the batch could be told apart (its process went down once all had answered,
        // or before it reached the first): each is searched alone, which tells.
        for (auto bundle = batch.rbegin(); bundle != batch.rend(); ++bundle) batches.push_back({*bundle});
      } else {
        std::lock_guard<std::mutex> lock(runMutex);
        SearchedBundle& searched = run.bundles[batch[0]];
        searched.fault = SearchFault::Stopped;
        searched.plugins.clear();
        searched.why = "the plug-in search's process went down before it could search it; it is searched again "
                       "at the next start";
      }
    }
  };
  std::vector<std::thread> others;
  for (std::size_t k = 1; k < shares.size(); ++k) others.emplace_back(searchShare, std::move(shares[k]));
  searchShare(std::move(shares[0]));
  for (std::thread& other : others) other.join();
  return run;
}

}  // namespace nuvrel
