#pragma once
// One libcurl handle that fetches a URL a request at a time: a HEAD, or a GET of the whole
// resource or of a byte range, whose body the caller pulls as it needs it. Reception pauses
// while a few MiB wait unread, so a slow reader holds little memory. Waits are in poll (through
// curl_multi_poll); a server that sends nothing for `stallSeconds` ends the request. Making the
// first client loads libcurl (raising TapeError when it cannot be loaded).

#include <curl/curl.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "tools/tape/Libcurl.h"

namespace quorvine::tape {

struct HttpOptions {
  std::string caBundle;              // empty: the system's CA store
  bool useNetrc = false;             // the login from a netrc file, where it has one for the host
  std::string netrcFile;             // empty: ~/.netrc
  std::string awsSigV4;              // CURLOPT_AWS_SIGV4's provider string; empty: no signing
  std::string userPassword;          // the signing keys, "ACCESS:SECRET"
  std::vector<std::string> headers;  // sent with every request
  bool followRedirects = false;
  long connectTimeoutSeconds = 30;
  long stallSeconds = 60;
};

struct HttpRequest {
  bool head = false;
  std::uint64_t from = 0;
  std::optional<std::uint64_t> last;  // the last byte wanted; with `from`, a range request
  bool ranged = false;
  std::string ifMatch;  // an ETag the resource must still have; empty: none
};

struct HttpAnswer {
  long status = 0;
  std::optional<std::uint64_t> contentLength;
  std::string etag;
  std::optional<std::int64_t> lastModified;  // seconds since the epoch
  std::optional<std::uint64_t> rangeStart;   // from Content-Range
  bool acceptsRanges = false;                // Accept-Ranges: bytes
};

// A transfer that failed below HTTP: the connection, TLS, a stall.
class HttpFailure : public std::runtime_error {
 public:
  HttpFailure(CURLcode code, const std::string& detail) : std::runtime_error(detail), code_(code) {}
  CURLcode code() const { return code_; }

 private:
  CURLcode code_;
};

class HttpClient {
 public:
  HttpClient(std::string url, HttpOptions options);
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  const std::string& url() const { return url_; }
  // Starts a request, ending the one before it.
  void start(const HttpRequest& request);
  // Waits for the answer's headers (of the last response, after redirects). Raises HttpFailure.
  const HttpAnswer& answer();
  // Up to `size` bytes of the body; 0 at its end. Raises HttpFailure.
  std::size_t receive(char* buffer, std::size_t size);
  // An error answer's body, read to its end (its first few KiB).
  std::string errorBody();
  // Ends the current request, if any.
  void stop();

 private:
  static std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* self);
  static std::size_t onBody(char* data, std::size_t size, std::size_t count, void* self);
  std::size_t header(const std::string& line);
  std::size_t body(const char* data, std::size_t size);
  // Runs the transfer until `ready` holds or it ends.
  template <typename Ready>
  void pump(const Ready& ready);
  [[noreturn]] void raiseFailure() const;
  std::size_t unread() const { return pending_.size() - used_; }

  std::string url_;
  HttpOptions options_;
  const Libcurl& curl_;
  CURL* easy_ = nullptr;
  CURLM* multi_ = nullptr;
  curl_slist* headerList_ = nullptr;
  char errorText_[CURL_ERROR_SIZE] = {};
  bool active_ = false;
  bool done_ = false;
  CURLcode result_ = CURLE_OK;
  bool headersDone_ = false;
  bool paused_ = false;
  HttpAnswer answer_;
  std::string pending_;
  std::size_t used_ = 0;
  std::string errorBody_;
};

}  // namespace quorvine::tape
