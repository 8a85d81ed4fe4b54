// The tape binary reading an archive from an S3-compatible bucket: nginx on 127.0.0.1 serves
// the bucket path-style and logs each request's signing headers, and the test checks every
// request's AWS Signature V4 itself (HMAC-SHA256 through OpenSSL), so that a signature that
// a real object store would refuse fails here too. nginx refuses keys other than the test's.

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <sstream>

#include "tests/tools/WebServers.h"
#include "tools/tape/Catalogue.h"

namespace quorvine::tooltest {
namespace {

const std::string kKey = "AKIDQUORVINETEST";
const std::string kSecret = "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY";
const std::string kRegion = "eu-test-1";
const std::string kGame = randomBytes(50000, 21);
const std::string kBig = randomBytes(3 * 1024 * 1024, 22);

// Lower-case digits, high half first (0xAF gives "af"), as Signature V4 writes its hashes and
// signatures.
std::string hex(const unsigned char* bytes, std::size_t size) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < size; ++i) {
    out += digits[bytes[i] >> 4];
    out += digits[bytes[i] & 15];
  }
  return out;
}

std::string sha256Hex(const std::string& text) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
  return hex(digest, sizeof digest);
}

// Returns the raw digest, not hex, because each result is the key of the next step. The length is
// passed on so that zero bytes inside the digest are kept.
std::string hmac(const std::string& key, const std::string& text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
       reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest, &length);
  return std::string(reinterpret_cast<char*>(digest), length);
}

// "Credential=...", "SignedHeaders=...", "Signature=..." of an Authorization header.
std::map<std::string, std::string> authorizationParts(const std::string& header) {
  std::map<std::string, std::string> parts;
  // Drops the scheme name before the first space; signatureProblem has already checked that it is
  // there.
  std::string rest = header.substr(header.find(' ') + 1);
  std::istringstream in(rest);
  for (std::string part; std::getline(in, part, ',');) {
    part.erase(0, part.find_first_not_of(' '));
    // Splits at the first equals sign only, so a value may hold others; a part without one is left
    // out.
    const auto equals = part.find('=');
    if (equals != std::string::npos) parts[part.substr(0, equals)] = part.substr(equals + 1);
  }
  return parts;
}

// Why the request's signature is not the one the secret key gives; empty when it is.
std::string signatureProblem(const AccessEntry& e) {
  // The checks go from the outside in, so that a wrong key, scope or date is named as such instead
  // of showing up only as a wrong signature.
  if (e.authorization.rfind("AWS4-HMAC-SHA256 ", 0) != 0) return "not signed: " + e.authorization;
  auto parts = authorizationParts(e.authorization);
  // The slash ends the key's name, so a longer key that merely begins with kKey does not pass.
  const std::string scopeStart = kKey + "/";
  if (parts["Credential"].rfind(scopeStart, 0) != 0) return "another key: " + parts["Credential"];
  const std::string scope = parts["Credential"].substr(scopeStart.size());
  // The scope reads day/region/s3/aws4_request, and its first eight characters are the day. A
  // shorter or differently built scope fails the comparison on the next line.
  const std::string date = scope.substr(0, 8);
  if (scope != date + "/" + kRegion + "/s3/aws4_request") return "another scope: " + scope;
  if (e.amzDate.rfind(date, 0) != 0) return "x-amz-date " + e.amzDate + " is not of " + date;
  // The header values as nginx logged them, that is, as they arrived. A signed header outside this
  // table is reported, since its line could not be rebuilt.
  const std::map<std::string, std::string> values = {
      {"host", e.host},        {"x-amz-date", e.amzDate},
      {"range", e.range},      {"x-amz-content-sha256", e.amzContentSha256},
      {"if-match", e.ifMatch}, {"x-amz-security-token", e.securityToken}};
  std::string canonicalHeaders;
  std::istringstream names(parts["SignedHeaders"]);
  // The names are taken in the order the client lists them, each giving a line such as
  // "range:bytes=0-99".
  for (std::string name; std::getline(names, name, ';');) {
    const auto value = values.find(name);
    if (value == values.end()) return "signs a header the test does not log: " + name;
    canonicalHeaders += name + ":" + value->second + "\n";
  }
  // The signature is recomputed from the client's own list of headers, so it would match even if
  // one of these had been left out; hence the separate check.
  for (const char* needed : {"host", "x-amz-date", "x-amz-content-sha256"}) {
    if (parts["SignedHeaders"].find(needed) == std::string::npos) {
      return std::string("does not sign ") + needed;
    }
  }
  // The empty line after the URI stands for an empty query string. Each header line already ends
  // in a newline, so the one added after them makes the blank line the format asks for.
  const std::string canonical = e.method + "\n" + e.uri + "\n\n" + canonicalHeaders + "\n" +
                                parts["SignedHeaders"] + "\n" + e.amzContentSha256;
  const std::string toSign =
      "AWS4-HMAC-SHA256\n" + e.amzDate + "\n" + scope + "\n" + sha256Hex(canonical);
  // The signing key is a chain: "AWS4" and the secret sign the day, that result signs the region,
  // then the service, then the closing word. Any other order gives another key.
  std::string key = hmac("AWS4" + kSecret, date);
  for (const std::string& step : {kRegion, std::string("s3"), std::string("aws4_request")}) {
    key = hmac(key, step);
  }
  const std::string expected = hmac(key, toSign);
  const std::string signature =
      hex(reinterpret_cast<const unsigned char*>(expected.data()), expected.size());
  if (signature != parts["Signature"]) return "wrong signature " + parts["Signature"];
  // The payload hash is part of the signed text, so a false one could still carry a matching
  // signature. These requests have no body, so it must be the hash of no bytes.
  if (e.amzContentSha256 != sha256Hex("")) return "payload hash " + e.amzContentSha256;
  return "";
}

class S3Tape : public ::testing::Test {
 protected:
  void SetUp() override {
    mkdir((dir_ / "bucket").c_str(), 0755);
    mkdir((dir_ / "home").c_str(), 0755);
    // Without compression a member lies in the archive byte for byte, so it can be fetched by a
    // range. The filler puts Game.Zip 2 MiB in, and the tail makes a scan go on past Big.Bin.
    writeArchive(dir_ / "bucket/nightly.tar", ArchiveFormat::gnutar, ArchiveFilter::none,
                 {{"srv/files/filler.bin", randomBytes(2 * 1024 * 1024, 23)},
                  {"Game.Zip", kGame},
                  {"Big.Bin", kBig},
                  {"tail.bin", randomBytes(100000, 24)}});
    dest_ = dir_ / "GAME.ZIP";
  }


  // Path-style under /BUCKET/; a request under any other key gets the object store's refusal,
  // one under the key AKIDEXPIRED its answer to an expired session key.
  NginxSetup bucketServer() const {
    // Opens a quoted nginx string that each branch below closes after its error code. $expired has
    // to be tested first: AKIDEXPIRED also falls under the default of $refused and would otherwise
    // get the 403. That default refuses a request without any credential too.
    const std::string refusal = "'<?xml version=\"1.0\"?><Error><Code>";
    return {dir_.path(),
            "location /" + bucket_ + "/ {\n" + "  if ($expired) { return 400 " + refusal +
                "ExpiredToken</Code></Error>'; }\n" + "  if ($refused) { return 403 " + refusal +
                "InvalidAccessKeyId</Code></Error>'; }\n" + "  alias " + (dir_ / "bucket") +
                "/;\n}\n",
            "map $http_authorization $refused { \"~Credential=" + kKey +
                "/\" 0; default 1; }\n"
                "map $http_authorization $expired { \"~Credential=AKIDEXPIRED/\" 1; default 0; }"};
  }

  // The AWS tools' variables, none inherited from the machine.
  Environment storeEnvironment(const Nginx& nginx) const {
    // The tests count on an empty variable being treated as unset. HOME is in the scratch
    // directory, so ~/.aws holds only what a test puts there, and the endpoint sends the requests
    // to nginx instead of a real store.
    return {{"TAPE", "s3://" + bucket_ + "/nightly.tar"},
            {"TAPE_INDEX", dir_ / "nightly.idx"},
            {"HOME", dir_ / "home"},
            {"AWS_ACCESS_KEY_ID", kKey},
            {"AWS_SECRET_ACCESS_KEY", kSecret},
            {"AWS_SESSION_TOKEN", ""},
            {"AWS_REGION", kRegion},
            {"AWS_DEFAULT_REGION", ""},
            {"AWS_PROFILE", ""},
            {"AWS_SHARED_CREDENTIALS_FILE", ""},
            {"AWS_CONFIG_FILE", ""},
            {"AWS_ENDPOINT_URL", nginx.url("")}};
  }

  // The count is exact, so a needless extra request fails as much as a missing one. Dividing by
  // 100 lets both 200 and 206 pass.
  void expectAllSigned(const Nginx& nginx, std::size_t requests) {
    const std::vector<std::string> lines = nginx.accessLog(requests);
    EXPECT_EQ(lines.size(), requests);
    for (const std::string& line : lines) {
      const AccessEntry entry = parseAccessLine(line);
      EXPECT_EQ(signatureProblem(entry), "") << line;
      EXPECT_EQ(entry.status / 100, 2) << line;
    }
  }

  ScratchDir dir_;
  std::string dest_;
  // Each test its own bucket, so that runs side by side have lock files of their own.
  std::string bucket_ = "backups-" + std::to_string(getpid());
};

TEST_F(S3Tape, RestoresByScanAndByCatalogueWithSignedRequests) {
  Nginx nginx(bucketServer());
  Environment environment = storeEnvironment(nginx);
  environment["AWS_SESSION_TOKEN"] = "session-token-of-the-test";
  const ProgramResult scan =
      runProgram(toolPath("tape"), {"restore", "\\GAME.ZIP", dest_, "/v=1"}, environment);
  EXPECT_EQ(scan.status, 0) << scan.err;
  // Compared inside EXPECT_TRUE so that a failure does not print 50000 bytes of binary data.
  EXPECT_TRUE(readFile(dest_) == kGame) << "contents differ";
  // Runs after the first restore, which therefore had to scan; the catalogue it writes is what the
  // restore of BIG.BIN below goes through.
  const ProgramResult index = runProgram(toolPath("tape"), {"index"}, environment);
  EXPECT_EQ(index.status, 0) << index.err;
  EXPECT_NE(index.err.find("indexed s3://" + bucket_ + "/nightly.tar into"), std::string::npos)
      << index.err;
  // Each: a HEAD, the scan (a new request past the 3 MiB member it skips); the restore also
  // the member it found.
  expectAllSigned(nginx, 7);
  for (const std::string& line : nginx.accessLog()) {
    EXPECT_EQ(parseAccessLine(line).securityToken, "session-token-of-the-test") << line;
  }

  // Starts the count anew, so the two requests expected below are those of the next restore alone.
  nginx.forgetAccessLog();
  const std::string bigDest = dir_ / "BIG.BIN";
  const ProgramResult seek =
      runProgram(toolPath("tape"), {"restore", "\\BIG.BIN", bigDest, "/v=1"}, environment);
  EXPECT_EQ(seek.status, 0) << seek.err;
  EXPECT_NE(seek.err.find("through the catalogue"), std::string::npos) << seek.err;
  EXPECT_TRUE(readFile(bigDest) == kBig) << "contents differ";
  expectAllSigned(nginx, 2);  // HEAD, the member's range
  const AccessEntry get = parseAccessLine(nginx.accessLog(2).back());
  EXPECT_EQ(get.status, 206);
  EXPECT_NE(get.range, "");
  // The limit is 3145728 + 32768 = 3178496 bytes. The whole archive holds more than 5 MiB, so
  // reading it from the start, or from the member to the end of a longer rest, is told from a
  // range cut to the member.
  EXPECT_LE(get.bodyBytes, kBig.size() + 32 * 1024);
  // Both output streams are searched, as the secret must not show up in messages either.
  EXPECT_EQ(std::string(seek.out + seek.err).find(kSecret), std::string::npos);
}

// The keys and the region from the files the AWS tools read, for the profile named.
TEST_F(S3Tape, KeysComeFromTheSharedCredentialsFile) {
  Nginx nginx(bucketServer());
  mkdir((dir_ / "home/.aws").c_str(), 0700);
  // The default profile comes first and holds a key nginx refuses, so the restore succeeds only if
  // the profile named by AWS_PROFILE is used.
  writeFile(dir_ / "home/.aws/credentials",
            "[default]\naws_access_key_id = AKIDOTHER\naws_secret_access_key = other\n\n"
            "[backup]\naws_access_key_id = " +
                kKey + "\naws_secret_access_key = " + kSecret + "\n");
  // The config file heads the section "profile backup", the credentials file plain "backup". The
  // region matters because signatureProblem compares it with the scope.
  writeFile(dir_ / "home/.aws/config", "[profile backup]\nregion = " + kRegion + "\n");
  Environment environment = storeEnvironment(nginx);
  // Emptied so that the files have to supply the keys and the region.
  environment["AWS_ACCESS_KEY_ID"] = "";
  environment["AWS_SECRET_ACCESS_KEY"] = "";
  environment["AWS_REGION"] = "";
  environment["AWS_PROFILE"] = "backup";
  const ProgramResult result =
      runProgram(toolPath("tape"), {"restore", "\\GAME.ZIP", dest_}, environment);
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_TRUE(readFile(dest_) == kGame) << "contents differ";
  // One restore by scan, without a catalogue: the 7 requests of the test above less the 3 of its
  // index run.
  expectAllSigned(nginx, 4);
}

TEST_F(S3Tape, RefusedOrMissingKeysAreSaid) {
  Nginx nginx(bucketServer());
  struct Case {
    const char* title;
    // Laid over storeEnvironment, so a case lists only what differs from a working setup.
    Environment changes;
    int status;
    std::string message;
  };
  // The store's refusals end with status 4, missing keys with 2. ExpiredToken comes with HTTP 400
  // and must still be told as a refused login, so the status alone does not decide. NoObject uses
  // the good key, passes both nginx checks and gets its 404 from the missing file.
  const Case cases[] = {
      {"UnknownKey",
       {{"AWS_ACCESS_KEY_ID", "AKIDUNKNOWN"}},
       4,
       "tape: cannot open the tape s3://" + bucket_ + "/nightly.tar: the object store " +
           nginx.hostPort() +
           " refused the login (HTTP 403 InvalidAccessKeyId; see AWS_ACCESS_KEY_ID, "
           "AWS_SECRET_ACCESS_KEY or ~/.aws/credentials)\n"},
      {"ExpiredKey",
       {{"AWS_ACCESS_KEY_ID", "AKIDEXPIRED"}},
       4,
       "tape: cannot open the tape s3://" + bucket_ + "/nightly.tar: the object store " +
           nginx.hostPort() +
           " refused the login (HTTP 400 ExpiredToken; see AWS_ACCESS_KEY_ID, "
           "AWS_SECRET_ACCESS_KEY or ~/.aws/credentials)\n"},
      {"NoKey",
       {{"AWS_ACCESS_KEY_ID", ""}, {"AWS_SECRET_ACCESS_KEY", ""}},
       2,
       "tape: no access key for the object store: set AWS_ACCESS_KEY_ID and "
       "AWS_SECRET_ACCESS_KEY, or give profile \"default\" in " +
           (dir_ / "home/.aws/credentials") + "\n"},
      {"NoObject",
       {{"TAPE", "s3://" + bucket_ + "/weekly.tar"}},
       4,
       "tape: cannot open the tape s3://" + bucket_ + "/weekly.tar: the object store " +
           nginx.hostPort() + " has no weekly.tar (HTTP 404)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    // Built afresh for each case, so one case's changes do not reach the next.
    Environment environment = storeEnvironment(nginx);
    for (const auto& [name, value] : c.changes) environment[name] = value;
    const ProgramResult result =
        runProgram(toolPath("tape"), {"restore", "\\GAME.ZIP", dest_}, environment);
    EXPECT_EQ(result.status, c.status);
    // The whole text is compared, not searched for a phrase, so an additional message fails the
    // case too.
    EXPECT_EQ(withoutRestoreTimes(result.err), c.message);
    // The cases share one destination, so a file left by a failed restore would show here.
    EXPECT_FALSE(fileExists(dest_));
  }
}

}  // namespace
}  // namespace quorvine::tooltest
