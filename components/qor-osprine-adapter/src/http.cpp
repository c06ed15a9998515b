// HTTP through libcurl: one exchange per call, with a time limit over the whole exchange, no
// redirects, and credentials only where they may go.

#include <curl/curl.h>

#include <mutex>

#include "internal.h"
#include "qor/base/net_host.h"
#include "qor/base/text_case.h"
#include "qor/base/utf8.h"

namespace qor::osprine_adapter {

// Builds checked request headers, runs a blocking libcurl exchange and decodes text that arrives
// in pieces. http_exchange filters the headers, applies the credential rule to the parsed address
// and then lets the library call on_header, on_body and on_progress on the caller's thread. These
// share one Exchange, through which decide() fixes status, content type and streaming once, before
// a body byte is handed on. Failures come back as fields of HttpResponse, so callers read
// delivered, aborted and body_failed along with error.
bool valid_header_name(std::string_view name) {
  if (name.empty()) return false;
  for (unsigned char c : name) {
    bool token =
        (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
        std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
    if (!token) return false;
  }
  return true;
}

bool valid_header_value(std::string_view value) {
  // The unsigned type matters: bytes from 0x80 up, as in UTF-8 text, pass, while a signed char
  // would make them negative and fail the test. CR and LF are refused, so a value cannot start a
  // header line of its own.
  for (unsigned char c : value) {
    if ((c < 0x20 && c != '\t') || c == 0x7F) return false;
  }
  return true;
}

void adapter_put_header(std::vector<std::pair<std::string, std::string>>& headers,
                        std::string_view name, std::string_view value) {
  std::string_view trimmed = base::utf8_trim(value);
  if (trimmed.empty() || !valid_header_name(name) || !valid_header_value(trimmed)) return;
  headers.emplace_back(std::string(name), std::string(trimmed));
}

std::vector<std::pair<std::string, std::string>> adapter_auth_headers(const AdapterSession& s) {
  std::vector<std::pair<std::string, std::string>> headers;
  adapter_put_header(headers, "X-Osprine-Key", s.api_key);
  adapter_put_header(headers, "Cookie", s.cookie);
  std::string_view token = base::utf8_trim(s.token);
  // The token is tested before the prefix goes on: a blank one would otherwise become "Bearer ",
  // be trimmed to "Bearer" and be sent as a header.
  if (!token.empty()) adapter_put_header(headers, "Authorization", "Bearer " + std::string(token));
  return headers;
}

namespace {

constexpr const char* kUserAgent = "Quorvane/" QOR_ADAPTER_VERSION;

struct UrlParts {
  std::string scheme;
  std::string host;
};

std::optional<UrlParts> parse_url(std::string_view url) {
  CURLU* handle = curl_url();
  if (handle == nullptr) return std::nullopt;
  std::optional<UrlParts> parts;
  // With no flag for a default or guessed scheme, "example.com/x" fails to parse, so a request
  // with credentials for it is refused.
  if (curl_url_set(handle, CURLUPART_URL, std::string(url).c_str(), 0) == CURLUE_OK) {
    char* scheme = nullptr;
    char* host = nullptr;
    if (curl_url_get(handle, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
        curl_url_get(handle, CURLUPART_HOST, &host, 0) == CURLUE_OK) {
      parts = UrlParts{scheme, host};
    }
    // Both strings belong to the library's allocator and were copied above. They start as null,
    // which curl_free accepts, so a failed get needs no branch of its own.
    curl_free(scheme);
    curl_free(host);
  }
  curl_url_cleanup(handle);
  return parts;
}

struct Exchange {
  const HttpRequest* request;
  HttpResponse* response;
  CURL* curl;
  bool decided = false;
};

void decide(Exchange& exchange) {
  if (exchange.decided) return;
  exchange.decided = true;
  HttpResponse& response = *exchange.response;
  response.delivered = true;
  curl_easy_getinfo(exchange.curl, CURLINFO_RESPONSE_CODE, &response.status);
  char* type = nullptr;
  if (curl_easy_getinfo(exchange.curl, CURLINFO_CONTENT_TYPE, &type) == CURLE_OK && type) {
    response.content_type = type;
  }
  const HttpRequest& request = *exchange.request;
  // Streaming needs both callbacks and a 2xx status; a 404 is collected into body even when
  // on_chunk is set, unless drop_unstreamed ends the exchange first.
  response.streamed = request.on_chunk && request.stream_if && response.status >= 200 &&
                      response.status <= 299 &&
                      request.stream_if(response.status, response.content_type);
}

// A body the request does not want ends the exchange, so a body that never ends (or a huge one)
// costs nothing; returning less than was handed over makes the library abort.
bool body_unwanted(const Exchange& exchange) {
  return exchange.request->drop_unstreamed && !exchange.response->streamed;
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto& exchange = *static_cast<Exchange*>(user);
  std::string_view line(data, size * count);
  // The blank line after the final headers: the head is complete.
  if (line == "\r\n" || line == "\n") {
    long status = 0;
    curl_easy_getinfo(exchange.curl, CURLINFO_RESPONSE_CODE, &status);
    // An interim head such as 100 also ends in a blank line. Deciding there would fix the wrong
    // status, since decide() works once.
    if (status >= 200) {
      decide(exchange);
      if (body_unwanted(exchange)) return 0;
    }
  }
  return size * count;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& exchange = *static_cast<Exchange*>(user);
  decide(exchange);
  if (body_unwanted(exchange)) return 0;
  std::string_view piece(data, size * count);
  if (exchange.response->streamed) {
    if (!exchange.request->on_chunk(piece)) {
      exchange.response->aborted = true;
      return 0;
    }
  } else {
    exchange.response->body.append(piece);
  }
  return size * count;
}

// Runs during the transfer and also, less often, while nothing arrives, so a cancel may take about
// a second to be seen. A nonzero return makes curl_easy_perform fail.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto& exchange = *static_cast<Exchange*>(user);
  const std::atomic<bool>* flag = exchange.request->abort_flag;
  // A cancel ends the exchange wherever it is: waiting for the head, or reading a body whole.
  if (flag != nullptr && flag->load()) {
    exchange.response->aborted = true;
    return 1;
  }
  return 0;
}

std::string env_no_proxy() {
  for (const char* name : {"no_proxy", "NO_PROXY"}) {
    std::string value = adapter_env_text(name);
    if (!value.empty()) return value;
  }
  return "";
}

std::optional<std::string> refusal_for(const std::optional<UrlParts>& parts) {
  if (!parts) return "the address " + std::string("is not a valid URL");
  if (parts->scheme == "https" || base::is_loopback_host(parts->host)) return std::nullopt;
  return "credentials are sent only over https or to this computer, not over " + parts->scheme +
         " to " + parts->host;
}

}  // namespace

std::optional<std::string> credential_refusal(std::string_view url) {
  return refusal_for(parse_url(url));
}

HttpResponse http_exchange(const HttpRequest& request) {
  static std::once_flag init;
  // Global setup must come before the first easy handle and run once, even when several threads
  // make their first exchange together.
  std::call_once(init, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  HttpResponse response;
  CURL* curl = curl_easy_init();
  if (curl == nullptr) {
    response.no_client = true;
    response.error = "the HTTP library could not make a handle";
    return response;
  }
  Exchange exchange{&request, &response, curl};
  char error_text[CURL_ERROR_SIZE] = {0};
  curl_slist* headers = nullptr;
  bool sent_credentials = false;
  for (const auto& [name, value] : request.headers) {
    std::string lower = base::ascii_lower(name);
    // These names must match the ones adapter_auth_headers writes, in lower case; a new credential
    // header missing here would skip the address check. The mark is set before the validity test,
    // so a credential header that is then left out still counts.
    if (lower == "authorization" || lower == "cookie" || lower == "x-osprine-key") {
      sent_credentials = true;
    }
    if (!valid_header_name(name) || !valid_header_value(value)) continue;
    headers = curl_slist_append(headers, (name + ": " + value).c_str());
  }
  // No "Expect: 100-continue" round trip.
  headers = curl_slist_append(headers, "Expect:");
  const std::optional<UrlParts> url = parse_url(request.url);
  if (sent_credentials) {
    if (auto refusal = refusal_for(url)) {
      curl_slist_free_all(headers);
      curl_easy_cleanup(curl);
      response.error = *refusal;
      return response;
    }
  }
  curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
  // The credential rule accepts a loopback host under any scheme, so the limit to HTTP and HTTPS
  // is made here.
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  // A 3xx answer is returned as it is. Following it would take the request to an address that
  // refusal_for has not checked.
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(curl, CURLOPT_USERAGENT, kUserAgent);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  // To libcurl, a timeout of 0 means no limit.
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, request.timeout_ms);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_text);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &exchange);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &exchange);
  // Without this the library leaves on_progress uncalled and abort_flag has no effect.
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &exchange);
  // Proxies come from the environment, but a loopback address is never sent through one.
  std::string no_proxy = env_no_proxy();
  no_proxy += no_proxy.empty() ? "" : ",";
  no_proxy += "localhost,127.0.0.1,::1";
  curl_easy_setopt(curl, CURLOPT_NOPROXY, no_proxy.c_str());
  if (url && base::is_loopback_host(url->host)) curl_easy_setopt(curl, CURLOPT_PROXY, "");
  if (request.body) {
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    // The library keeps this pointer without copying, so request.body must stay unchanged until
    // the exchange ends. The explicit size lets the body contain zero bytes.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body->data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE,
                     static_cast<curl_off_t>(request.body->size()));
  }
  CURLcode code = curl_easy_perform(curl);
  if (code != CURLE_OK) {
    response.error = error_text[0] ? error_text : curl_easy_strerror(code);
    // A callback that returns 0 also ends up here, so an unwanted body that was dropped, or a stop
    // by on_chunk, sets body_failed and error too; aborted marks the stop by on_chunk.
    if (response.delivered) response.body_failed = true;
  } else {
    decide(exchange);
  }
  // The handle uses the header list during the exchange without copying it, so it is freed only
  // after curl_easy_perform has returned.
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  return response;
}

std::string Utf8Stream::feed(std::string_view piece) {
  return base::utf8_decode_lossy(decoder_.take(piece));
}

// Call this after the last feed(): bytes the decoder still holds, such as a character cut off by
// the end of the stream, come out here.
std::string Utf8Stream::finish() { return base::utf8_decode_lossy(decoder_.flush()); }

}  // namespace qor::osprine_adapter
