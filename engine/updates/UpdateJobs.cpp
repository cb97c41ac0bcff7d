#include "engine/updates/UpdateJobs.h"

#include <utility>

#include "engine/updates/EngineChoice.h"
#include "engine/updates/EngineStore.h"
#include "engine/updates/FeedbackForm.h"
#include "engine/updates/SiteAddress.h"

namespace nuvrel {

namespace {

bool isFinished(const std::shared_ptr<HttpJob>& job) {
  return job != nullptr && job->finished.load(std::memory_order_acquire);
}

// One byte more than the package may be, so that a body just too long still reaches the store and
// is refused by its size check; never more than the absolute cap.
std::uint64_t downloadCap(std::uint64_t declaredSize, std::uint64_t limit) {
  return declaredSize >= limit ? limit : declaredSize + 1;
}

}  // namespace

std::string releaseLabel(std::string_view version, int build) {
  std::string label = "Zelvo " + std::string(version);
  if (build > 0) label += " build " + std::to_string(build);
  return label;
}

std::filesystem::path enginesDir(const std::filesystem::path& fromShell) {
  return fromShell.empty() ? enginesDirectory() : fromShell;
}

UpdateContext updateContext(const std::filesystem::path& shellEnginesDirectory, std::string runningFolder,
                            std::string shellVersion, std::string shellBuild) {
  UpdateContext context;
  context.enginesDirectory = enginesDir(shellEnginesDirectory);
  context.runningFolder = std::move(runningFolder);
  context.shellVersion = std::move(shellVersion);
  context.shellBuild = std::move(shellBuild);
  context.signingKey.assign(kEngineSigningKey.begin(), kEngineSigningKey.end());
  return context;
}

UpdateJobs::UpdateJobs(UpdateContext context) : context_(std::move(context)) {}

UpdateJobs::~UpdateJobs() { cancelNetworkJobs(); }

void UpdateJobs::startReleaseCheck() {
  if (releaseJob) return;
  releaseJob = startHttpJob(siteRequest("GET", siteBaseAddress() + "/toolshed/zelvo/api/v1/releases",
                                        kReleaseCheckSeconds, kReleaseListLimit),
                            nullptr);
}

void UpdateJobs::pollUpdates() {
  if (isFinished(releaseJob)) collectReleaseCheck();
  if (isFinished(downloadJob)) collectDownload();
}

void UpdateJobs::collectReleaseCheck() {
  const HttpResponse response = std::exchange(releaseJob, nullptr)->response;
  checkMessage.clear();
  if (response.status == 0) {
    checkMessage = response.error;
  } else if (response.status == 200) {
    std::string error;
    if (auto list = parseReleaseList(response.body, &error)) {
      releaseList = std::move(*list);
    } else {
      checkMessage = siteHostName() + " answered with something that isn't a release list (" + error + ").";
    }
  } else {
    checkMessage = siteHostName() + " answered " + std::to_string(response.status) + ".";
  }
}

void UpdateJobs::collectDownload() {
  const std::shared_ptr<HttpJob> job = std::exchange(downloadJob, nullptr);
  const std::string label = releaseLabel(downloadVersion, downloadBuild);
  const HttpResponse& response = job->response;
  engineMessageIsError = true;
  if (response.status == 200 && job->engineInstalled) {
    if (useAfterDownload) {
      useEngine(engineFolderName(downloadVersion, downloadBuild), label);
    } else {
      engineMessage = label + " is downloaded. Choose Use to start it with Media Composer.";
      engineMessageIsError = false;
    }
  } else if (response.status == 200) {
    engineMessage = label + " wasn't installed: " + job->installError;
  } else if (response.status != 0) {
    engineMessage = "Couldn't download " + label + " (" + siteHostName() + " answered " +
                    std::to_string(response.status) + ").";
  } else {
    engineMessage = "Couldn't download " + label + ": " + response.error + ".";
  }
}

void UpdateJobs::startEngineDownload(const Release& release, bool useAfter) {
  if (downloadJob) return;
  const auto entry = release.platforms.find(platformKey());
  if (entry == release.platforms.end() || !entry->second.engine) return;
  // A folder the store would refuse anyway is worth no download of up to a few hundred megabytes.
  if (std::optional<std::string> distrust = enginesDirectoryDistrust(context_.enginesDirectory)) {
    engineMessage = releaseLabel(release.version, release.build) + " wasn't installed: " + *distrust;
    engineMessageIsError = true;
    return;
  }
  const EnginePackage& package = *entry->second.engine;
  HttpRequest request = siteRequest("GET", package.url, kEngineDownloadSeconds,
                                    downloadCap(package.size, context_.downloadLimit));
  // The completion runs on the job's thread with copies only: it may outlive this object.
  auto completion = [release, package, dir = context_.enginesDirectory,
                     key = context_.signingKey](HttpJob& job) {
    if (job.response.status != 200) return;
    const EngineStore store(dir, key);
    job.engineInstalled =
        store.install(job.response.body, release, package, platformKey(), &job.installError);
    std::string().swap(job.response.body);
  };
  downloadJob = startHttpJob(std::move(request), std::move(completion));
  downloadVersion = release.version;
  downloadBuild = release.build;
  useAfterDownload = useAfter;
  engineMessage.clear();
}

void UpdateJobs::useEngine(std::string_view folder, std::string_view label) {
  const EngineStore store(context_.enginesDirectory, context_.signingKey);
  const std::optional<std::string> distrust = store.distrust();
  if (distrust || !store.setActive(folder, installerTag(context_.shellVersion, context_.shellBuild))) {
    engineMessage = "Couldn't choose " + std::string(label) + " (the engines folder can't be written).";
    if (distrust) engineMessage += " " + *distrust;
    engineMessageIsError = true;
    return;
  }
  engineMessageIsError = false;
  engineMessage = std::string(label) + (folder == context_.runningFolder
                                            ? " is running now and stays chosen."
                                            : " will be used the next time you start Media Composer.");
}

void UpdateJobs::cancelNetworkJobs() {
  for (const auto& job : {releaseJob, downloadJob})
    if (job) job->cancelled.exchange(true);
}

bool runFeedbackCommand(std::string_view command, UpdateJobs& updates, FeedbackState& feedback) {
  if (command == "open-updates") {
    updates.startReleaseCheck();
    updates.openUpdatePopup = true;
  } else if (command == "open-versions") {
    if (!updates.releaseList) updates.startReleaseCheck();
    updates.openVersionsPopup = true;
  } else if (command == "open-feedback") {
    feedback.open = true;
  } else if (command == "feedback:feature") {
    feedback.kind = FeedbackKind::FeatureRequest;
  } else {
    return false;
  }
  return true;
}

}  // namespace nuvrel
