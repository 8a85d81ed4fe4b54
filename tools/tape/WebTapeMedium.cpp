/*
 * Serves an archive over HTTP as a medium that can be read and repositioned. openWebTape() turns
 * the name and settings into a URL and curl options, builds the medium and sends a HEAD, whose
 * size bounds the reads that follow. Seeking only moves position_; read() goes through readHere(),
 * which keeps the open GET while it is still useful and otherwise has startStream() begin another.
 * The HEAD and the GETs share one client and pass through answerNotBusy(). Failures while opening
 * are raised; HTTP and tape errors during a read become -1 with EIO and a text in readFailure().
 */
#include "tools/tape/WebTapeMedium.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <vector>

#include "tools/tape/HttpClient.h"
#include "tools/tape/SysopMessages.h"
#include "tools/tape/TapeError.h"

namespace quorvine::tape {

namespace {

// A forward move of at most this much is read over on the open stream; a longer one starts a
// new request there, which costs a round trip instead.
constexpr std::uint64_t kReadOverBytes = 2 * 1024 * 1024;
// Size of the scratch buffer for bytes read over; a gap of 2 MiB takes at least 32 receives.
constexpr std::size_t kDiscardChunk = 64 * 1024;

// HOST[:PORT] of a URL.
std::string hostOf(const std::string& url) {
  const auto start = url.find("://");
  const std::string rest = start == std::string::npos ? url : url.substr(start + 3);
  return rest.substr(0, rest.find('/'));
}

// An object store's error code (<Code>ExpiredToken</Code>), where its answer carries one.
std::string storeErrorCode(const std::string& body) {
  const auto open = body.find("<Code>");
  if (open == std::string::npos) return "";
  const auto close = body.find("</Code>", open);
  // The cap keeps a code to at most 94 characters, so a long stretch of some other answer does not
  // end up in a message. With the opening tag at 0, ExpiredToken's closing tag is at 18, and 12
  // characters are taken from 6 on.
  if (close == std::string::npos || close - open > 100) return "";
  return body.substr(open + 6, close - open - 6);
}

struct Problem {
  ExitCode code = ExitCode::archiveUnreadable;
  std::string text;
};

// position_ is where the reader stands, streamAt_ where the open GET stands. They may differ after
// a seek, and readHere() brings them together before it hands out bytes. streamAt_ and streamEnd_
// count only while streaming_ is set. open() must come first: until then size_ is 0 and a read
// reports the end.
class WebTapeMedium : public TapeMedium {
 public:
  WebTapeMedium(const WebTapeAccess& access, const std::string& url, HttpOptions options,
                const BusyRetry& busy)
      : access_(access),
        busy_(busy),
        client_(url, std::move(options)),
        host_(hostOf(url)),
        s3_(access.name.kind == WebTapeName::Kind::s3) {}

  // The HEAD that tells the archive's size, date and ETag.
  void open() {
    HttpAnswer answer;
    try {
      HttpRequest head;
      head.head = true;
      answer = answerNotBusy(head);
    } catch (const HttpFailure& failure) {
      cannotOpen(explain(failure));
    }
    if (answer.status != 200) cannotOpen(refusalOfHead(answer.status));
    // Without a size, readHere() could not tell the archive's end, nor startStream() where an
    // answer has to stop.
    if (!answer.contentLength) {
      cannotOpen(host_ + " does not tell the archive's size (no Content-Length)");
    }
    facts_.size = answer.contentLength;
    facts_.mtimeSeconds = answer.lastModified.value_or(0);
    facts_.entityTag = answer.etag;
    size_ = *answer.contentLength;
    // If-Match compares strongly: a weak ETag ("W/...") would never match, so it only serves
    // the catalogue's identity.
    if (answer.etag.rfind("W/", 0) != 0) etag_ = answer.etag;
    acceptsRanges_ = answer.acceptsRanges;
    client_.stop();
  }

  MediumFacts facts() const override { return facts_; }

  ssize_t read(void* buffer, std::size_t size) override {
    try {
      return readHere(static_cast<char*>(buffer), size);
    } catch (const HttpFailure& failure) {
      readFailure_ = explain(failure);
    } catch (const TapeError& error) {
      readFailure_ = error.what();
    }
    // The stream may have failed at any byte, so it is dropped. position_ moves only once bytes
    // are handed over, so a repeated read starts a new request at the same place. errno is set
    // last so that nothing stop() does can overwrite it.
    streaming_ = false;
    client_.stop();
    errno = EIO;
    return -1;
  }

  // A later successful read does not clear the text, so it is meaningful only right after a read
  // returned -1.
  std::string readFailure() const override { return readFailure_; }

  // Only remembered: the next read starts there.
  void seek(std::uint64_t offset) override { position_ = offset; }
  void rewind() override { seek(0); }
  void spaceFileMarks(std::uint64_t) override { notADrive(); }
  void spaceRecords(std::uint64_t) override { notADrive(); }
  // A hint for the next read only: it limits the GET if that read has to start one.
  void expectReading(std::uint64_t bytes) override { expected_ = bytes; }

 private:
  // The answer to `request`; a "busy" answer (503, 429, an object store's SlowDown) is asked
  // again for a bounded wait, then "tape busy".
  const HttpAnswer& answerNotBusy(const HttpRequest& request) {
    using Clock = std::chrono::steady_clock;
    // The wait is bounded for each call, not for the medium as a whole. The deadline is checked
    // only after an answer, so even a limit of 0 asks once.
    const Clock::time_point deadline = Clock::now() + busy_.limit;
    for (;;) {
      client_.start(request);
      const HttpAnswer& answer = client_.answer();
      if (answer.status != 503 && answer.status != 429) return answer;
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) {
        fail(ExitCode::busy, "tape busy: " + access_.shownName + " was still busy on " + host_ +
                                 " after " + std::to_string(busy_.limit.count() / 1000) +
                                 " s (HTTP " + std::to_string(answer.status) + ")");
      }
      // Said once in the medium's life, however many requests have to wait.
      if (!saidWaiting_) {
        tellSysop("waiting for " + access_.shownName + ", which is busy on " + host_);
        saidWaiting_ = true;
      }
      client_.stop();
      // poll() without descriptors is a plain sleep. The smaller value makes the last sleep end at
      // the deadline: with 2000 ms left and an interval of 5000 ms, it sleeps 2000 ms and asks
      // once more. A signal merely cuts the sleep short.
      poll(nullptr, 0, static_cast<int>(std::min(left, busy_.interval).count()));
    }
  }

  // A HEAD's refusal has no body; the same request as a GET of one byte brings the object
  // store's error code (ExpiredToken, SignatureDoesNotMatch) with it.
  std::string refusalOfHead(long status) {
    if (status != 400 && status != 401 && status != 403) return statusProblem(status, "").text;
    try {
      HttpRequest probe;
      probe.ranged = true;
      probe.last = 0;
      const HttpAnswer& answer = answerNotBusy(probe);
      // If this GET is let through or its connection fails, the HEAD's status is reported. A GET
      // that stays busy up to the limit ends in "tape busy" instead.
      if (answer.status >= 400) return statusProblem(answer.status, client_.errorBody()).text;
    } catch (const HttpFailure&) {
      // The HEAD's own status says enough.
    }
    return statusProblem(status, "").text;
  }

  std::string what() const { return (s3_ ? "the object store " : "the web server ") + host_; }

  [[noreturn]] void cannotOpen(const std::string& why) const {
    fail(ExitCode::archiveUnreadable, "cannot open the tape " + access_.shownName + ": " + why);
  }

  [[noreturn]] void notADrive() const {
    fail(ExitCode::internal, access_.shownName + " is an archive file, not a tape drive");
  }

  std::string explain(const HttpFailure& failure) const {
    const std::string detail = failure.what();
    switch (failure.code()) {
      case CURLE_OPERATION_TIMEDOUT:
        return what() + " stopped answering (" + detail + ")";
      case CURLE_COULDNT_RESOLVE_HOST:
      case CURLE_COULDNT_CONNECT:
        return "cannot reach " + what() + ": " + detail;
      case CURLE_PEER_FAILED_VERIFICATION:
      case CURLE_SSL_CACERT_BADFILE:
      case CURLE_SSL_CONNECT_ERROR:
        return "cannot verify " + what() + ": " + detail +
               " (TAPE_CA names the CA bundle that signed its certificate)";
      case CURLE_PARTIAL_FILE:
      case CURLE_RECV_ERROR:
      case CURLE_SEND_ERROR:
      case CURLE_GOT_NOTHING:
        return "the connection to " + host_ + " broke (" + detail + ")";
      default:
        return what() + ": " + detail;
    }
  }

  Problem statusProblem(long status, const std::string& body) const {
    const std::string http = "HTTP " + std::to_string(status);
    const std::string code = storeErrorCode(body);
    const std::string answer = code.empty() ? http : http + " " + code;
    const std::string& path = access_.name.path;
    // Some login errors come as 400. They take the 403 branch, but the message keeps the real
    // status: "refused the login (HTTP 400 ExpiredToken; ...".
    const bool expired =
        status == 400 && (code == "ExpiredToken" || code == "InvalidToken" ||
                          code == "TokenRefreshRequired" || code == "AuthorizationHeaderMalformed");
    switch (expired ? 403 : status) {
      case 401:
      case 403:
        return {ExitCode::archiveUnreadable,
                what() + " refused the login (" + answer + "; " +
                    (s3_ ? "see AWS_ACCESS_KEY_ID, AWS_SECRET_ACCESS_KEY or ~/.aws/credentials"
                         : "see ~/.netrc or $TAPE_NETRC") +
                    ")"};
      case 404:
      case 410:
        return {ExitCode::archiveUnreadable, what() + " has no " + path + " (" + answer + ")"};
      // This status answers an If-Match that no longer holds, which is how a replaced archive
      // shows itself.
      case 412:
        return {ExitCode::archiveUnreadable, access_.shownName + " changed on " + host_ +
                                                 " while it was being read (" + answer + ")"};
      case 429:
      case 503:
        return {ExitCode::busy, "tape busy: " + what() + " is busy (" + answer + ")"};
      default:
        return {ExitCode::archiveUnreadable, what() + " answered " + answer};
    }
  }

  // Starts the GET that the read at position_ is served from.
  void startStream() {
    // Once a server is known to send the whole archive, the GET starts at 0 and readOver() goes on
    // to position_.
    const bool fromStart = rangeless_;
    const std::uint64_t from = fromStart ? 0 : position_;
    std::uint64_t end = size_;
    if (expected_ && !fromStart) end = std::min(size_, position_ + *expected_);
    HttpRequest request;
    request.ifMatch = etag_;
    // With a size of 5000, position_ at 1000 and 500 bytes expected, end is 1500 and the range is
    // 1000 to 1499, as last is inclusive. A GET of the whole archive carries no range, and one
    // that runs to the archive's end leaves last unset.
    request.ranged = from > 0 || end < size_;
    request.from = from;
    if (end < size_) request.last = end - 1;
    const HttpAnswer& answer = answerNotBusy(request);
    if (answer.status == 206 && request.ranged) {
      // streamAt_ is taken from the request, so an answer from another place would pass wrong
      // bytes off as the archive's.
      if (answer.rangeStart != from) {
        throw TapeError(ExitCode::archiveUnreadable, what() + " answered with another part of " +
                                                         access_.name.path +
                                                         " than the one asked for");
      }
      streamAt_ = from;
      streamEnd_ = end;
    } else if (answer.status == 200) {
      // A 200 carries the whole archive whatever range was asked for. rangeless_ stays set from
      // here on, so later GETs ask for no range and the sysop is told once.
      if (request.ranged && !rangeless_) {
        rangeless_ = true;
        tellSysop(what() + " does not serve parts of " + access_.name.path +
                  " (no byte ranges); the archive is read as a stream from its start");
      }
      streamAt_ = 0;
      streamEnd_ = size_;
    } else {
      const std::string body = client_.errorBody();
      const Problem problem = statusProblem(answer.status, body);
      throw TapeError(problem.code, problem.text);
    }
    streaming_ = true;
  }

  // Reads over what lies before position_ on the open stream.
  void readOver() {
    std::vector<char> scratch(kDiscardChunk);
    // Nothing is discarded when the stream already stands at position_, as after a 206. Counting
    // each receive lets endedEarly() name the byte reached.
    while (streamAt_ < position_) {
      const std::size_t want =
          static_cast<std::size_t>(std::min<std::uint64_t>(scratch.size(), position_ - streamAt_));
      const std::size_t got = client_.receive(scratch.data(), want);
      if (got == 0) endedEarly();
      streamAt_ += got;
    }
  }

  [[noreturn]] void endedEarly() const {
    throw TapeError(ExitCode::archiveUnreadable,
                    "the connection to " + host_ + " broke (the answer ended after byte " +
                        std::to_string(streamAt_) + " of " + std::to_string(streamEnd_) + ")");
  }

  // May return fewer bytes than asked for; 0 means the end of the archive.
  ssize_t readHere(char* buffer, std::size_t size) {
    for (;;) {
      if (position_ >= size_) return 0;
      // A server that does not say it serves ranges is read over rather than asked again.
      const bool ranges = acceptsRanges_ && !rangeless_;
      // A stream cannot go back, so it is kept only if it has not passed position_ and ends beyond
      // it. Where ranges are served, with streamAt_ at 1,000,000, a seek to 2,000,000 is read
      // over, but one to 4,000,000 exceeds the 2,097,152 allowed and starts a new GET.
      const bool usable = streaming_ && position_ >= streamAt_ && position_ < streamEnd_ &&
                          (!ranges || position_ - streamAt_ <= kReadOverBytes);
      if (!usable) startStream();
      // The expectation holds for one read. If 1000 bytes were expected at 0 of 5000, the first
      // GET brings 0 to 999; the read at 1000 finds that stream spent and asks for all the rest.
      expected_.reset();
      readOver();
      const std::size_t want =
          static_cast<std::size_t>(std::min<std::uint64_t>(size, streamEnd_ - streamAt_));
      const std::size_t got = client_.receive(buffer, want);
      if (got == 0) {
        if (streamAt_ < streamEnd_) endedEarly();
        streaming_ = false;  // the part asked for is read; the next read asks for the rest
        continue;
      }
      streamAt_ += got;
      position_ += got;
      return static_cast<ssize_t>(got);
    }
  }

  WebTapeAccess access_;
  BusyRetry busy_;
  bool saidWaiting_ = false;
  HttpClient client_;
  std::string host_;
  bool s3_ = false;
  MediumFacts facts_;
  std::uint64_t size_ = 0;
  std::string etag_;
  std::uint64_t position_ = 0;
  bool streaming_ = false;
  std::uint64_t streamAt_ = 0;   // the next byte the open stream gives
  std::uint64_t streamEnd_ = 0;  // the byte after the last it gives
  bool rangeless_ = false;       // the server answers range requests with the whole archive
  bool acceptsRanges_ = false;   // its HEAD said Accept-Ranges: bytes
  std::optional<std::uint64_t> expected_;
  std::string readFailure_;
};

// Fills in url besides the options it returns. An s3 name without an access key raises a usage
// error here, before anything is sent.
HttpOptions optionsFor(const WebTapeAccess& access, std::string& url) {
  HttpOptions options;
  options.caBundle = access.settings.caBundle.value_or("");
  options.stallSeconds = access.stallSeconds;
  if (access.name.kind == WebTapeName::Kind::http) {
    url = access.name.url;
    options.useNetrc = true;
    options.netrcFile = access.settings.netrcFile.value_or("");
    options.followRedirects = true;
    return options;
  }
  const ObjectStoreAccess store = objectStoreAccess(access.settings);
  url = objectUrl(store, access.name.host, access.name.path);
  // libcurl's form for Signature V4, such as "aws:amz:us-east-1:s3". The region is part of what is
  // signed, so it has to be the one the store expects.
  options.awsSigV4 = "aws:amz:" + store.region + ":s3";
  options.userPassword = store.accessKey + ":" + store.secretKey;
  // The object store wants the payload's hash named; a GET or HEAD has none.
  options.headers.push_back(
      "x-amz-content-sha256: e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  // Temporary keys are valid only together with their token; permanent keys have none.
  if (!store.sessionToken.empty()) {
    options.headers.push_back("x-amz-security-token: " + store.sessionToken);
  }
  return options;
}

}  // namespace

std::unique_ptr<TapeMedium> openWebTape(const WebTapeAccess& access, const BusyRetry& busy) {
  std::string url;
  HttpOptions options = optionsFor(access, url);
  auto medium = std::make_unique<WebTapeMedium>(access, url, std::move(options), busy);
  // The caller gets the medium only after the HEAD has succeeded; if open() throws, the unique_ptr
  // frees it.
  medium->open();
  return medium;
}

}  // namespace quorvine::tape
