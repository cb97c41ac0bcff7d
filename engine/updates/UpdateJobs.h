#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/updates/HttpJob.h"
#include "engine/updates/ReleaseList.h"

// The editor's side of updates: the release check, the engine download that installs through the
// engine store on the job's own thread, and the choice of the engine for the next launch. The
// update popups draw what these members say, once a frame after `pollUpdates`.
namespace nuvrel {

struct FeedbackState;

// The release list is small; anything bigger is not one.
constexpr std::uint64_t kReleaseListLimit = std::uint64_t(4) << 20;
constexpr int kReleaseCheckSeconds = 20;
constexpr int kEngineDownloadSeconds = 60;
// The most an engine package may be, whatever size the release list claims for it: a download is
// held in memory until the store has checked it.
constexpr std::uint64_t kEngineDownloadLimit = std::uint64_t(256) << 20;

// "Zelvo <version>", with " build <build>" for a build above 0.
std::string releaseLabel(std::string_view version, int build);
// The engines directory the shell handed over, else the per-user default.
std::filesystem::path enginesDir(const std::filesystem::path& fromShell);

// What the running program says about itself, taken from the application context when the
// editor opens.
struct UpdateContext {
  std::filesystem::path enginesDirectory;
  std::string runningFolder;  // engines-directory folder of the running engine; empty for the installer's
  std::string shellVersion;
  std::string shellBuild;
  std::vector<std::uint8_t> signingKey;  // the public key that installed packages must be signed with
  std::uint64_t downloadLimit = kEngineDownloadLimit;
};

// The context of the running engine: `enginesDir` of the shell's directory, the engine-signing key.
UpdateContext updateContext(const std::filesystem::path& shellEnginesDirectory, std::string runningFolder,
                            std::string shellVersion, std::string shellBuild);

class UpdateJobs {
 public:
  explicit UpdateJobs(UpdateContext context);
  // Running update jobs are told to stop; their threads end on their own.
  ~UpdateJobs();
  UpdateJobs(const UpdateJobs&) = delete;
  UpdateJobs& operator=(const UpdateJobs&) = delete;

  void startReleaseCheck();
  bool releaseCheckRunning() const { return releaseJob != nullptr; }
  // Takes finished jobs; costs one atomic read per held job when nothing has finished.
  void pollUpdates();
  // Does nothing while a download is held or when the release has no engine package here.
  void startEngineDownload(const Release& release, bool useAfter);
  // An empty folder chooses the installer's engine.
  void useEngine(std::string_view folder, std::string_view label);
  void cancelNetworkJobs();

  const UpdateContext& context() const { return context_; }

  std::shared_ptr<HttpJob> releaseJob;
  std::optional<ReleaseList> releaseList;  // the last list that parsed; never cleared
  std::string checkMessage;
  bool openUpdatePopup = false;
  bool openVersionsPopup = false;
  bool versionsPopupOpen = false;
  bool showBeta = false;
  std::shared_ptr<HttpJob> downloadJob;
  std::string downloadVersion;
  int downloadBuild = 0;
  bool useAfterDownload = false;
  std::string engineMessage;
  bool engineMessageIsError = false;

 private:
  void collectReleaseCheck();
  void collectDownload();

  UpdateContext context_;
};

// The queued commands of updates and feedback; false, with nothing changed, for any other text.
bool runFeedbackCommand(std::string_view command, UpdateJobs& updates, FeedbackState& feedback);

}  // namespace nuvrel
