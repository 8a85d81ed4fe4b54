/*
 * Runs one curl easy handle inside a multi handle, so a transfer moves on while the caller waits
 * in answer(), receive() or errorBody(). These run pump(), whose curl calls lead back into
 * header() and body(); those fill answer_, pending_ and errorBody_ until the waiting method has
 * what it needs. start() resets this shared state and must come before the others. The status
 * decides where body bytes go, so callers should look at answer() before they take the body.
 */
#include "tools/tape/HttpClient.h"

#include <algorithm>
#include <cstring>

#include "include/Text.h"
#include "tools/tape/Libcurl.h"

namespace quorvine::tape {

namespace {

// Unread body that pauses reception until the reader has taken some of it.
constexpr std::size_t kMostUnread = 4 * 1024 * 1024;
// What is kept of an error answer's body; the rest is received and dropped.
constexpr std::size_t kErrorBodyBytes = 4096;
// The longest single wait in poll; curl's own timers may wake it sooner.
constexpr int kPollMillis = 1000;

// The digits are checked first because stoull alone would read "12abc" as 12.
std::optional<std::uint64_t> number(const std::string& text) {
  if (!allDigits(text)) return std::nullopt;
  return std::stoull(text);
}

}  // namespace

HttpClient::HttpClient(std::string url, HttpOptions options)
    : url_(std::move(url)), options_(std::move(options)), curl_(libcurl()) {
  easy_ = curl_.easyInit();
  multi_ = curl_.multiInit();
  if (easy_ == nullptr || multi_ == nullptr) throw std::bad_alloc();
  curl_.easySetopt(easy_, CURLOPT_URL, url_.c_str());
  curl_.easySetopt(easy_, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_.easySetopt(easy_, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_.easySetopt(easy_, CURLOPT_NOSIGNAL, 1L);
  // curl keeps this pointer, and `this` below, for the life of the handle, so the object must stay
  // at its address.
  curl_.easySetopt(easy_, CURLOPT_ERRORBUFFER, errorText_);
  curl_.easySetopt(easy_, CURLOPT_CONNECTTIMEOUT, options_.connectTimeoutSeconds);
  // Less than one byte a second for stallSeconds ends the transfer with a timeout error.
  curl_.easySetopt(easy_, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_.easySetopt(easy_, CURLOPT_LOW_SPEED_TIME, options_.stallSeconds);
  curl_.easySetopt(easy_, CURLOPT_HEADERFUNCTION, &HttpClient::onHeader);
  curl_.easySetopt(easy_, CURLOPT_HEADERDATA, this);
  curl_.easySetopt(easy_, CURLOPT_WRITEFUNCTION, &HttpClient::onBody);
  curl_.easySetopt(easy_, CURLOPT_WRITEDATA, this);
  curl_.easySetopt(easy_, CURLOPT_USERAGENT, "quorvine-tape");
  if (!options_.caBundle.empty())
    curl_.easySetopt(easy_, CURLOPT_CAINFO, options_.caBundle.c_str());
  if (options_.useNetrc) {
    // easySetopt is variadic and reads a long here, hence the casts of curl's constants.
    curl_.easySetopt(easy_, CURLOPT_NETRC, static_cast<long>(CURL_NETRC_OPTIONAL));
    curl_.easySetopt(easy_, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC));
    if (!options_.netrcFile.empty()) {
      curl_.easySetopt(easy_, CURLOPT_NETRC_FILE, options_.netrcFile.c_str());
    }
  }
  if (!options_.awsSigV4.empty()) {
    curl_.easySetopt(easy_, CURLOPT_AWS_SIGV4, options_.awsSigV4.c_str());
    curl_.easySetopt(easy_, CURLOPT_USERPWD, options_.userPassword.c_str());
  }
  if (options_.followRedirects) {
    curl_.easySetopt(easy_, CURLOPT_FOLLOWLOCATION, 1L);
    curl_.easySetopt(easy_, CURLOPT_MAXREDIRS, 5L);
  }
}

HttpClient::~HttpClient() {
  // The easy handle has to leave the multi handle before either is cleaned up, and the header list
  // is freed last because the easy handle still refers to it.
  stop();
  curl_.multiCleanup(multi_);
  curl_.easyCleanup(easy_);
  curl_.slistFreeAll(headerList_);
}

void HttpClient::stop() {
  if (!active_) return;
  // Removing the handle breaks off an unfinished transfer. Bytes already in pending_ can still be
  // received afterwards, because pump() returns at once while active_ is false.
  curl_.multiRemoveHandle(multi_, easy_);
  active_ = false;
}

void HttpClient::start(const HttpRequest& request) {
  stop();
  done_ = false;
  result_ = CURLE_OK;
  headersDone_ = false;
  paused_ = false;
  answer_ = {};
  pending_.clear();
  used_ = 0;
  errorBody_.clear();
  errorText_[0] = '\0';

  // curl uses the list without copying it, so it is freed only here, after stop() has ended the
  // request that used it.
  curl_.slistFreeAll(headerList_);
  headerList_ = nullptr;
  std::vector<std::string> headers = options_.headers;
  if (!request.ifMatch.empty()) headers.push_back("If-Match: " + request.ifMatch);
  for (const std::string& line : headers)
    headerList_ = curl_.slistAppend(headerList_, line.c_str());
  curl_.easySetopt(easy_, CURLOPT_HTTPHEADER, headerList_);
  if (request.head) {
    curl_.easySetopt(easy_, CURLOPT_NOBODY, 1L);
  } else {
    // Options persist between requests; this one also undoes the NOBODY of an earlier HEAD.
    curl_.easySetopt(easy_, CURLOPT_HTTPGET, 1L);
  }
  std::string range;
  if (request.ranged) {
    // From 100 to 199 gives "100-199"; without a last byte, "100-" asks for everything from 100
    // on.
    range = std::to_string(request.from) + "-" +
            (request.last ? std::to_string(*request.last) : std::string());
  }
  // A null pointer clears the range of the request before. curl copies the string, so the local
  // may go.
  curl_.easySetopt(easy_, CURLOPT_RANGE, range.empty() ? nullptr : range.c_str());
  curl_.multiAddHandle(multi_, easy_);
  active_ = true;
}

template <typename Ready>
void HttpClient::pump(const Ready& ready) {
  while (active_ && !done_ && !ready()) {
    int running = 0;
    curl_.multiPerform(multi_, &running);
    int left = 0;
    while (CURLMsg* message = curl_.multiInfoRead(multi_, &left)) {
      if (message->msg == CURLMSG_DONE && message->easy_handle == easy_) {
        done_ = true;
        result_ = message->data.result;
      }
    }
    // The callbacks may just have delivered what is wanted; polling first could hold it back for
    // up to 1000 ms.
    if (done_ || ready()) break;
    curl_.multiPoll(multi_, nullptr, 0, kPollMillis, nullptr);
  }
}

void HttpClient::raiseFailure() const {
  // curl does not fill the buffer for every failure, so its general text for the code stands in.
  std::string detail = errorText_[0] != '\0' ? errorText_ : curl_.easyStrerror(result_);
  throw HttpFailure(result_, detail);
}

const HttpAnswer& HttpClient::answer() {
  pump([this] { return headersDone_; });
  // A transfer that fails after its headers is not reported here but by receive(), once the
  // buffered bytes are used up.
  if (!headersDone_ && result_ != CURLE_OK) raiseFailure();
  return answer_;
}

// `size` must be above 0, or the returned 0 looks like the end of the body.
std::size_t HttpClient::receive(char* buffer, std::size_t size) {
  pump([this] { return unread() > 0; });
  if (unread() == 0) {
    if (done_ && result_ != CURLE_OK) raiseFailure();
    return 0;
  }
  const std::size_t count = std::min(size, unread());
  std::memcpy(buffer, pending_.data() + used_, count);
  used_ += count;
  if (used_ == pending_.size()) {
    pending_.clear();
    // Consumed bytes are only skipped at first and cut off after more than 4 MiB, so small reads
    // do not each shift the whole buffer.
    used_ = 0;
  } else if (used_ > kMostUnread) {
    pending_.erase(0, used_);
    used_ = 0;
  }
  if (paused_ && unread() < kMostUnread / 2) {
    // Cleared before the call because easyPause may run body() before it returns, and body() may
    // pause again. Resuming only below 2 MiB avoids a pause and a resume for each chunk.
    paused_ = false;
    curl_.easyPause(easy_, CURLPAUSE_CONT);
  }
  return count;
}

// Meant for a status of 300 or above, whose body never pauses. A failed transfer raises nothing
// here; what arrived is returned.
std::string HttpClient::errorBody() {
  pump([] { return false; });
  return errorBody_;
}

std::size_t HttpClient::onHeader(char* data, std::size_t size, std::size_t count, void* self) {
  return static_cast<HttpClient*>(self)->header(std::string(data, size * count));
}

std::size_t HttpClient::onBody(char* data, std::size_t size, std::size_t count, void* self) {
  return static_cast<HttpClient*>(self)->body(data, size * count);
}

// curl passes one header line at a time and aborts the transfer if the returned count differs, so
// lines that are not understood are also reported as taken.
std::size_t HttpClient::header(const std::string& line) {
  std::string text = line;
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  if (text.rfind("HTTP/", 0) == 0) {
    // A new response (after a redirect, or an interim one): only the last one counts.
    answer_ = {};
    headersDone_ = false;
    const auto blank = text.find(' ');
    if (blank != std::string::npos) answer_.status = std::atol(text.c_str() + blank + 1);
    return line.size();
  }
  if (text.empty()) {
    // The blank line ends a response, but after a 1xx or a redirect being followed another one
    // comes. 304 is no redirect and counts as final.
    const bool interim = answer_.status >= 100 && answer_.status < 200;
    const bool followed = options_.followRedirects && answer_.status >= 300 &&
                          answer_.status < 400 && answer_.status != 304;
    headersDone_ = !interim && !followed;
    return line.size();
  }
  const auto colon = text.find(':');
  if (colon == std::string::npos) return line.size();
  const std::string name = toLowerAscii(text.substr(0, colon));
  std::string value = text.substr(colon + 1);
  // For a value of blanks alone the search gives npos, and erase then empties it.
  value.erase(0, value.find_first_not_of(" \t"));
  if (name == "content-length") {
    answer_.contentLength = number(value);
  } else if (name == "etag") {
    answer_.etag = value;
  } else if (name == "last-modified") {
    const time_t when = curl_.getdate(value.c_str(), nullptr);
    if (when >= 0) answer_.lastModified = when;
  } else if (name == "accept-ranges") {
    answer_.acceptsRanges = toLowerAscii(value).find("bytes") != std::string::npos;
  } else if (name == "content-range" && toLowerAscii(value).rfind("bytes ", 0) == 0) {
    const std::string span = value.substr(6);
    answer_.rangeStart = number(span.substr(0, span.find('-')));
  }
  return line.size();
}

std::size_t HttpClient::body(const char* data, std::size_t size) {
  if (answer_.status >= 300) {
    // With 4000 bytes held and 1000 arriving, 96 are kept, yet all 1000 count as taken so that the
    // transfer goes on.
    const std::size_t keep =
        std::min(size, kErrorBodyBytes - std::min(kErrorBodyBytes, errorBody_.size()));
    errorBody_.append(data, keep);
    return size;
  }
  // Pausing refuses the whole chunk, and curl delivers it again after the resume, so it must not
  // be appended here. The test precedes the append, so the buffer can exceed the limit by one
  // chunk.
  if (unread() >= kMostUnread) {
    paused_ = true;
    return CURL_WRITEFUNC_PAUSE;
  }
  pending_.append(data, size);
  return size;
}

}  // namespace quorvine::tape
