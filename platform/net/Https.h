#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

// The program's one way to talk to the maker's site: a blocking HTTPS exchange on a worker
// thread, with cancel and progress, that turns every outcome into a plain record.
namespace nuvrel::editor {

struct HttpRequest {
  std::string method = "GET";
  std::string url;  // must begin with "https://"
  std::string body;
  std::string contentType;  // sent only together with a non-empty body
  std::string ifNoneMatch;
  int timeoutSeconds = 60;
  std::uint64_t maxBytes = 0;
  // Set from another thread to end the exchange; read at least every 100 ms.
  const std::atomic<bool>* cancel = nullptr;
  // (bytes received, bytes expected; 0 while unknown), called on the calling thread.
  std::function<void(std::uint64_t, std::uint64_t)> progress;
  // Certificates the server's chain must lead to; empty for the system's store. Checking is never
  // switched off: a test server proves itself with a certificate of its own named here.
  std::string caFile;
};

struct HttpResponse {
  int status = 0;  // 0 when no answer was accepted
  std::string body;
  std::string retryAfter;
  std::string error;  // empty on success
};

// Synchronous; returns when the exchange is over, was cancelled or failed. Never throws for
// network outcomes. Any HTTP status counts as an answer.
HttpResponse httpRequest(const HttpRequest& request);

// Frees what the TLS library keeps for the calling thread (its error queue and random state). A
// thread made for requests calls it last, so that nothing of it outlives its work.
void releaseThreadTlsState();

// "Zelvo/<version> (build <build>; <system> <release>; <arch>)".
std::string httpUserAgent();

// How long the whole exchange may take: ten minutes, or the request's own limit when longer.
int httpResourceTimeoutSeconds(int timeoutSeconds);

}  // namespace nuvrel::editor
