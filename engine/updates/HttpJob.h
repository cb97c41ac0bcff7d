#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/net/Https.h"

// One exchange with the maker's site on a thread of its own, so that the editor's frame never
// waits for the network: the editor polls `finished` once a frame and reads the rest after it.
namespace nuvrel {

using editor::HttpRequest;
using editor::HttpResponse;

struct HttpJob {
  // Set by the job's thread as its last write (release); read by the editor (acquire) before it
  // looks at anything else of the job.
  std::atomic<bool> finished{false};
  // Set by the editor; the request polls it, and a completion is skipped once it is set.
  std::atomic<bool> cancelled{false};
  std::atomic<std::uint64_t> received{0};
  std::atomic<std::uint64_t> expected{0};  // 0 until the size is known
  HttpResponse response;
  // Written only by an engine download's completion.
  bool engineInstalled = false;
  std::string installError;
};

// Runs on the job's thread after the request returned, unless the job was cancelled by then.
// It holds copies of what it needs, never the editor: it may run after the editor is gone.
using HttpCompletion = std::function<void(HttpJob&)>;

// Starts the request on a new detached thread that shares the job. A failure to start the thread
// throws std::system_error and returns no job.
std::shared_ptr<HttpJob> startHttpJob(HttpRequest request, HttpCompletion completion);

// How many job threads have not ended yet. A thread counts itself out after it has dropped its
// share of the job, so zero means that no job code runs any more.
std::size_t runningHttpJobs();

// The certificates that the site's chain must lead to; empty (the default) for the system's store.
// A setting beside the site's address, so that a staging or test site can prove itself.
std::string siteCertificateFile();
void setSiteCertificateFile(std::string path);

// The host part of the site's address (no scheme, port or path), as messages name the site.
std::string siteHostName();

// A request to the maker's site with every field set: the content type "application/json" (sent
// only with a body), the site's certificates, no If-None-Match.
HttpRequest siteRequest(std::string method, std::string url, int timeoutSeconds, std::uint64_t maxBytes);

}  // namespace nuvrel
