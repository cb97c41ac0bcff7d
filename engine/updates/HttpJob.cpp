#include "engine/updates/HttpJob.h"

#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "engine/updates/SiteAddress.h"

namespace nuvrel {

namespace {

std::atomic<std::size_t> g_runningJobs{0};
std::mutex g_certificateMutex;
std::string g_certificateFile;

void runJob(std::shared_ptr<HttpJob> job, HttpRequest request, HttpCompletion completion) {
  HttpJob& self = *job;
  try {
    request.cancel = &self.cancelled;
    request.progress = [&self](std::uint64_t received, std::uint64_t expected) {
      self.received.store(received);
      self.expected.store(expected);
    };
    self.response = editor::httpRequest(request);
    if (completion && !self.cancelled.load()) completion(self);
  } catch (const std::exception& error) {
    self.response = HttpResponse{};
    self.response.error = error.what();
  } catch (...) {
    self.response = HttpResponse{};
    self.response.error = "unexpected error";
  }
  // What the completion holds goes before the job is marked finished, so that a finished job's
  // thread no longer owns anything but its share of the job.
  completion = nullptr;
  request = HttpRequest{};
  editor::releaseThreadTlsState();
  self.finished.store(true, std::memory_order_release);
  // The editor may have let go already: the thread's share can be the last one.
  job.reset();
  g_runningJobs.fetch_sub(1);
}

}  // namespace

std::shared_ptr<HttpJob> startHttpJob(HttpRequest request, HttpCompletion completion) {
  auto job = std::make_shared<HttpJob>();
  g_runningJobs.fetch_add(1);
  try {
    std::thread(runJob, job, std::move(request), std::move(completion)).detach();
  } catch (...) {
    g_runningJobs.fetch_sub(1);
    throw;
  }
  return job;
}

std::size_t runningHttpJobs() { return g_runningJobs.load(); }

std::string siteCertificateFile() {
  std::lock_guard<std::mutex> lock(g_certificateMutex);
  return g_certificateFile;
}

void setSiteCertificateFile(std::string path) {
  std::lock_guard<std::mutex> lock(g_certificateMutex);
  g_certificateFile = std::move(path);
}

std::string siteHostName() {
  std::string host = siteBaseAddress();
  if (const auto scheme = host.find("://"); scheme != std::string::npos) host.erase(0, scheme + 3);
  host = host.substr(0, host.find_first_of("/?#"));
  if (const auto user = host.rfind('@'); user != std::string::npos) host.erase(0, user + 1);
  if (!host.empty() && host.front() == '[') return host.substr(0, host.find(']') + 1);
  return host.substr(0, host.find(':'));
}

HttpRequest siteRequest(std::string method, std::string url, int timeoutSeconds, std::uint64_t maxBytes) {
  HttpRequest request;
  request.method = std::move(method);
  request.url = std::move(url);
  request.contentType = "application/json";
  request.timeoutSeconds = timeoutSeconds;
  request.maxBytes = maxBytes;
  request.caFile = siteCertificateFile();
  return request;
}

}  // namespace nuvrel
