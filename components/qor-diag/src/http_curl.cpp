/*
 * Performs one blocking HTTP GET per call through libcurl. http_get first lets transport_refusal
 * judge the URL, then sets up a handle whose callback on_body feeds a Sink, which either collects
 * the body in memory or passes it on to the request's descriptor. Afterwards the Sink's size flag
 * and curl's result code become either an answer or a failure text. An HTTP error status such as
 * 404 is still a successful answer here; callers judge the status and can word it with
 * status_text.
 */
#include <curl/curl.h>

#include <memory>
#include <mutex>

#include "qor/base/fd_io.h"
#include "qor/base/net_host.h"
#include "qor/diag/http.h"

namespace qor::diag {
namespace {

struct UrlParts {
  std::string scheme;
  std::string host;
};

// Parsing with flags 0 demands a scheme, so an address like host/path gives nothing instead of
// being guessed to be http. Both parts must be present for a result.
std::optional<UrlParts> parse_url(std::string_view url) {
  CURLU* handle = curl_url();
  if (handle == nullptr) return std::nullopt;
  std::optional<UrlParts> parts;
  if (curl_url_set(handle, CURLUPART_URL, std::string(url).c_str(), 0) == CURLUE_OK) {
    char* scheme = nullptr;
    char* host = nullptr;
    if (curl_url_get(handle, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
        curl_url_get(handle, CURLUPART_HOST, &host, 0) == CURLUE_OK) {
      parts = UrlParts{scheme, host};
    }
    // Both pointers start as null and curl_free accepts null, so this also covers the case where
    // only the scheme was obtained.
    curl_free(scheme);
    curl_free(host);
  }
  curl_url_cleanup(handle);
  return parts;
}

struct Sink {
  const HttpGet* request = nullptr;
  std::string body;
  std::uint64_t received = 0;
  bool too_large = false;
  bool write_failed = false;
};

// curl calls this once per received piece. Returning anything but the piece's length makes curl
// abort the transfer with a write error, which is how both refusals below stop a download.
size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* sink = static_cast<Sink*>(user);
  size_t length = size * count;
  sink->received += length;
  // The piece is counted before it is kept, so the one that crosses the limit is dropped whole:
  // with max_body 10 and two pieces of 6 bytes, the first is kept and the second, making 12, ends
  // the transfer. A body of exactly max_body passes. Pieces already written to body_fd stay there,
  // so after a failure the caller holds a partial file.
  if (sink->received > sink->request->max_body) {
    sink->too_large = true;
    return 0;
  }
  if (sink->request->body_fd >= 0) {
    if (base::write_all(sink->request->body_fd, std::string_view(data, length))) {
      sink->write_failed = true;
      return 0;
    }
  } else {
    sink->body.append(data, length);
  }
  return length;
}

struct CurlFree {
  void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};

}  // namespace

// Gives the reason for refusing the address, or nothing when it may be used. Plain http passes
// only for a loopback host, such as a local test server.
std::optional<std::string> transport_refusal(std::string_view url) {
  auto parts = parse_url(url);
  if (!parts) return "the update address is not a valid URL: " + std::string(url);
  if (parts->scheme == "https") return std::nullopt;
  if (parts->scheme == "http" && base::is_loopback_host(parts->host)) return std::nullopt;
  return "updates are fetched over https only, not from " + std::string(url);
}

base::Outcome<HttpAnswer> http_get(const HttpGet& request) {
  using Result = base::Outcome<HttpAnswer>;
  if (auto refusal = transport_refusal(request.url)) return Result::failure(*refusal);
  static std::once_flag init;
  std::call_once(init, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  std::unique_ptr<CURL, CurlFree> curl(curl_easy_init());
  if (!curl) return Result::failure("the HTTP client could not be created");
  CURL* c = curl.get();
  Sink sink;
  sink.request = &request;
  char error[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(c, CURLOPT_USERAGENT, request.user_agent.c_str());
  // Keeps curl from using signals for its timeouts, since signals act on the whole process and
  // this may run on one of several threads.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  // A redirect may only lead to https, so no answer ever arrives over plain http from afar.
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, 30L);
  if (request.timeout.count() > 0) {
    // curl reads this number as whole seconds and applies it to the entire transfer, connecting
    // included.
    curl_easy_setopt(c, CURLOPT_TIMEOUT, static_cast<long>(request.timeout.count()));
  } else {
    // No overall limit for a large download, but a stalled one ends.
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    // Together with the limit above, this ends a transfer that stays below 1 byte per second for
    // 60 seconds.
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, 60L);
  }
  auto parts = parse_url(request.url);
  // An empty proxy string also overrides proxy environment variables; a proxy would look for the
  // loopback address on its own machine.
  if (parts && base::is_loopback_host(parts->host)) curl_easy_setopt(c, CURLOPT_PROXY, "");
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink);
  curl_slist* headers = nullptr;
  if (!request.accept.empty()) {
    headers = curl_slist_append(headers, ("Accept: " + request.accept).c_str());
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
  }
  CURLcode code = curl_easy_perform(c);
  // curl does not copy the header list, so it may be freed only after the transfer has ended.
  // Freeing a null list does nothing.
  curl_slist_free_all(headers);
  // Must come before the test of code: the abort from on_body reaches curl as a write error, and
  // would otherwise be reported as a network error instead of the request's own text.
  if (sink.too_large) return Result::failure(request.too_large);
  if (code != CURLE_OK) {
    std::string text = error[0] != '\0' ? std::string(error) : curl_easy_strerror(code);
    return Result::failure("network error: " + text);
  }
  HttpAnswer answer;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &answer.status);
  answer.body = std::move(sink.body);
  return Result::success(std::move(answer));
}

// The wording depends on the number alone, because HTTP/2 answers carry no reason phrase.
std::string_view reason_phrase(long status) {
  switch (status) {
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 202:
      return "Accepted";
    case 204:
      return "No Content";
    case 206:
      return "Partial Content";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 304:
      return "Not Modified";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 406:
      return "Not Acceptable";
    case 408:
      return "Request Timeout";
    case 409:
      return "Conflict";
    case 410:
      return "Gone";
    case 413:
      return "Payload Too Large";
    case 429:
      return "Too Many Requests";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    default:
      return "<unknown status code>";
  }
}

// 404 gives "404 Not Found", and a number outside the table, such as 418, gives "418 <unknown
// status code>".
std::string status_text(long status) {
  return std::to_string(status) + " " + std::string(reason_phrase(status));
}

}  // namespace qor::diag
