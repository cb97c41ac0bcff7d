/*
 * Runs an HTTPS exchange on the calling thread through libcurl's multi interface, which hands
 * control back often enough to watch for cancelling and to report progress. The address is checked
 * first, then an easy handle gets its headers, limits and callbacks, and a loop drives it until it
 * ends or is cancelled. The callbacks collect the body and the retry header in a Transfer on the
 * stack, whose contents move into the response once the exchange has finished with a status.
 * Otherwise the response carries an error text and status 0.
 */
#include "platform/net/Https.h"

#include <curl/curl.h>
#include <openssl/crypto.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <string_view>

#include "platform/net/SystemName.h"

namespace nuvrel::editor {
namespace {

constexpr int kStepMilliseconds = 100;
constexpr long kMaxRedirects = 10;

void initCurlOnce() {
  static std::once_flag once;
  // Threads that start together wait here for the one initialisation, which has to come before
  // other curl calls.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct EasyDeleter {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct MultiDeleter {
  void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};
struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

// What the callbacks collect while the transfer runs.
struct Transfer {
  std::uint64_t maxBytes = 0;
  std::string body;
  std::string retryAfter;
  bool tooLarge = false;
};

// The prefix has to be given in lower case, since capitals are lowered in text alone.
bool startsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() &&
         (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n'))
    text.remove_suffix(1);
  return text;
}

// The answer must stay within its limit while it arrives: a server that keeps sending is cut off
// at the first byte past the limit instead of being buffered.
size_t onBody(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const size_t bytes = size * count;
  // A chunk that would cross the limit is dropped whole: with a limit of 10 and 8 bytes held, 3
  // more make 11. Returning fewer bytes than were offered makes curl abort, and tooLarge lets
  // httpRequest name the cause. A limit of 0 lets through an empty body alone.
  if (transfer->body.size() + bytes > transfer->maxBytes) {
    transfer->tooLarge = true;
    return 0;
  }
  transfer->body.append(data, bytes);
  return bytes;
}

size_t onHeader(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const std::string_view line(data, size * count);
  // Each answer of a redirect chain starts with its status line; only the last one's headers count.
  if (startsWithNoCase(line, "http/")) transfer->retryAfter.clear();
  // "retry-after:" is 12 characters long, so from "Retry-After: 120" the rest is " 120" and its
  // line end, which trimmed makes "120".
  if (startsWithNoCase(line, "retry-after:")) transfer->retryAfter = std::string(trimmed(line.substr(12)));
  return size * count;
}

bool isHttpsUrl(const std::string& address) {
  std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
  if (!url || curl_url_set(url.get(), CURLUPART_URL, address.c_str(), 0) != CURLUE_OK) return false;
  char* scheme = nullptr;
  if (curl_url_get(url.get(), CURLUPART_SCHEME, &scheme, 0) != CURLUE_OK) return false;
  const bool https = scheme != nullptr && std::strcmp(scheme, "https") == 0;
  curl_free(scheme);
  return https;
}

curl_slist* appendHeader(curl_slist* list, const std::string& line) {
  curl_slist* grown = curl_slist_append(list, line.c_str());
  // On failure curl_slist_append returns null and leaves the list as it was, so keeping the old
  // head avoids leaking it; the request then goes out without that line.
  return grown != nullptr ? grown : list;
}

std::unique_ptr<curl_slist, SlistDeleter> requestHeaders(const HttpRequest& request) {
  curl_slist* list = nullptr;
  list = appendHeader(list, "User-Agent: " + httpUserAgent());
  list = appendHeader(list, "Accept: application/json");
  if (!request.body.empty()) list = appendHeader(list, "Content-Type: " + request.contentType);
  if (!request.ifNoneMatch.empty()) list = appendHeader(list, "If-None-Match: " + request.ifNoneMatch);
  // Bodies go out at once; waiting for a "100 Continue" only delays small posts.
  list = appendHeader(list, "Expect:");
  return std::unique_ptr<curl_slist, SlistDeleter>(list);
}

void configure(CURL* easy, const HttpRequest& request, curl_slist* headers, Transfer& transfer,
               char* errors) {
  const long idle = request.timeoutSeconds > 0 ? request.timeoutSeconds : 60;
  curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(easy, CURLOPT_MAXREDIRS, kMaxRedirects);
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  // curl keeps pointers to the header list, the error buffer and the Transfer, so the caller has
  // to hold them until the transfer is over.
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errors);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!request.caFile.empty()) curl_easy_setopt(easy, CURLOPT_CAINFO, request.caFile.c_str());
  // The request limit is how long the server may stay silent; the resource limit bounds the whole.
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT, idle);
  curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
  // Ends the transfer when it stays below 1 byte per second for idle seconds. With a timeout of 60
  // the total limit set next is 600 seconds; with 900 it is 900.
  curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, idle);
  curl_easy_setopt(easy, CURLOPT_TIMEOUT, long(httpResourceTimeoutSeconds(int(idle))));
  if (!request.body.empty()) {
    // The size is given so that a body with zero bytes in it goes out whole. curl doesn't copy the
    // data, so request.body has to last through the transfer.
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(request.body.size()));
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, request.body.data());
  }
  // Setting post fields makes curl use POST, so a GET with a body needs its method put back.
  if (request.method != "GET" || !request.body.empty()) {
    curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
  // Without this curl would wait for the body that a HEAD answer announces but doesn't send.
  if (request.method == "HEAD") curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, &transfer);
}

void reportProgress(const HttpRequest& request, CURL* easy) {
  curl_off_t received = 0;
  curl_off_t expected = 0;
  curl_easy_getinfo(easy, CURLINFO_SIZE_DOWNLOAD_T, &received);
  curl_easy_getinfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &expected);
  // curl reports -1 for an unknown length, which becomes 0.
  request.progress(std::uint64_t(received > 0 ? received : 0), std::uint64_t(expected > 0 ? expected : 0));
}

}  // namespace

int httpResourceTimeoutSeconds(int timeoutSeconds) { return timeoutSeconds > 600 ? timeoutSeconds : 600; }

void releaseThreadTlsState() { OPENSSL_thread_stop(); }

std::string httpUserAgent() {
  const net::SystemName system = net::systemName();
  return std::string("Zelvo/") + ZELVO_ENGINE_VERSION + " (build " + ZELVO_ENGINE_BUILD + "; " + system.os +
         " " + system.version + "; " + system.arch + ")";
}

HttpResponse httpRequest(const HttpRequest& request) {
  HttpResponse response;
  if (request.url.rfind("https://", 0) != 0) {
    response.error = "only https:// addresses are used";
    return response;
  }
  initCurlOnce();
  if (!isHttpsUrl(request.url)) {
    response.error = "not a valid https address";
    return response;
  }
  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  std::unique_ptr<CURLM, MultiDeleter> multi(curl_multi_init());
  if (!easy || !multi) {
    response.error = "no answer";
    return response;
  }
  Transfer transfer;
  transfer.maxBytes = request.maxBytes;
  char errors[CURL_ERROR_SIZE] = {0};
  const auto headers = requestHeaders(request);
  configure(easy.get(), request, headers.get(), transfer, errors);
  curl_multi_add_handle(multi.get(), easy.get());

  bool cancelled = false;
  int running = 1;
  auto lastReport = std::chrono::steady_clock::now();
  while (running > 0) {
    if (curl_multi_perform(multi.get(), &running) != CURLM_OK) break;
    if (running == 0) break;
    // Wakes on network activity or after about 100 ms, which bounds how long a cancel can go
    // unnoticed here.
    curl_multi_poll(multi.get(), nullptr, 0, kStepMilliseconds, nullptr);
    if (request.cancel != nullptr && request.cancel->load()) {
      cancelled = true;
      break;
    }
    const auto now = std::chrono::steady_clock::now();
    if (request.progress && now - lastReport >= std::chrono::milliseconds(kStepMilliseconds)) {
      lastReport = now;
      reportProgress(request, easy.get());
    }
  }
  CURLcode result = CURLE_OK;
  bool finished = false;
  int queued = 0;
  // The messages have to be read before the handle is removed, as removing it invalidates them.
  while (CURLMsg* message = curl_multi_info_read(multi.get(), &queued)) {
    if (message->msg == CURLMSG_DONE && message->easy_handle == easy.get()) {
      result = message->data.result;
      finished = true;
    }
  }
  curl_multi_remove_handle(multi.get(), easy.get());

  // The order picks the cause the caller can use: an oversized body also ends in a curl write
  // error, so tooLarge is tested before result.
  if (cancelled) {
    response.error = "cancelled";
  } else if (transfer.tooLarge) {
    response.error = "the answer is too large";
  } else if (finished && result != CURLE_OK) {
    response.error = errors[0] != '\0' ? std::string(errors) : std::string(curl_easy_strerror(result));
  } else {
    long status = 0;
    curl_easy_getinfo(easy.get(), CURLINFO_RESPONSE_CODE, &status);
    // finished stays false when the loop stopped on a multi error, so a status already received
    // isn't taken for a complete answer.
    if (finished && status > 0) {
      response.status = int(status);
      response.body = std::move(transfer.body);
      response.retryAfter = std::move(transfer.retryAfter);
      if (request.progress) request.progress(response.body.size(), response.body.size());
    } else {
      response.error = "no answer";
    }
  }
  return response;
}

}  // namespace nuvrel::editor
