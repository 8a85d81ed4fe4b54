// The tape binary reading archives from web servers the tests start on 127.0.0.1: nginx over
// http and https (with a test CA), with and without byte ranges and with a login, and a
// scripted server for a connection cut in the middle of a member, a server that stops
// answering, one that stays busy and an archive replaced while it is read.

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <set>

#include "tests/tools/WebServers.h"
#include "tools/tape/Catalogue.h"

namespace quorvine::tooltest {
namespace {

const std::string kGame = randomBytes(50000, 11);
const std::string kBig = randomBytes(4 * 1024 * 1024, 12);
const std::string kStale = "an earlier run's copy\n";

std::vector<Member> sampleMembers() {
  return {
      {"./docs", "", 1600000000, true},
      {"./filler.bin", randomBytes(3 * 1024 * 1024, 13)},  // more than one read-ahead
      {"./Game.Zip", kGame},
      {"./Big.Bin", kBig},
      {"./tail.bin", randomBytes(100000, 14)},  // so that Big.Bin's range ends before the end
  };
}

std::size_t countOf(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

std::vector<AccessEntry> entries(const std::vector<std::string>& lines) {
  std::vector<AccessEntry> parsed;
  for (const std::string& line : lines) parsed.push_back(parseAccessLine(line));
  return parsed;
}

class WebTape : public ::testing::Test {
 protected:
  void SetUp() override {
    mkdir(www().c_str(), 0755);
    mkdir((dir_ / "out").c_str(), 0755);
    archive_ = www() + "/backup.tar";
    writeArchive(archive_, ArchiveFormat::ustar, ArchiveFilter::none, sampleMembers());
    dest_ = dir_ / "out/GAME.ZIP";
    writeFile(dest_, kStale);
  }

  const std::string& used(const std::string& url) { return *used_.insert(url).first; }

  std::string www() const { return dir_ / "www"; }

  ProgramResult tape(const std::string& url, const std::vector<std::string>& arguments,
                     Environment more = {}) {
    Environment environment{
        {"TAPE", used(url)}, {"TAPE_INDEX", dir_ / "backup.idx"}, {"TAPE_NETRC", dir_ / "netrc"}};
    for (const auto& [name, value] : more) environment[name] = value;
    return runProgram(toolPath("tape"), arguments, environment);
  }

  // DEST holds the old copy and nothing was left beside it.
  void expectNothingRestored() {
    EXPECT_EQ(readFile(dest_), kStale);
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir_ / "out")) {
      names.push_back(entry.path().filename());
    }
    EXPECT_EQ(names, (std::vector<std::string>{"GAME.ZIP"}));
  }

  ScratchDir dir_;
  std::string archive_;
  std::string dest_;
  std::set<std::string> used_;
};

struct Transport {
  const char* title;
  bool tls;
};

// By scan and through the catalogue, over http and https: the catalogue restore is one
// request of about the member's size (counted in nginx's access log), and the identity check
// reads nothing of the archive.
TEST_F(WebTape, RestoresByScanAndByCatalogueInOneRangeRequest) {
  const TestCa ca(dir_.path());
  for (const Transport& transport : {Transport{"http", false}, Transport{"https", true}}) {
    SCOPED_TRACE(transport.title);
    unlink((dir_ / "backup.idx").c_str());
    Nginx nginx({www(), "", "", transport.tls ? &ca : nullptr});
    const std::string url = nginx.url("/backup.tar");
    const Environment trust{{"TAPE_CA", ca.caFile}};
    writeFile(dest_, kStale);
    const ProgramResult scan = tape(url, {"restore", "\\GAME.ZIP", dest_, "/v=1"}, trust);
    EXPECT_EQ(scan.status, 0) << scan.err;
    EXPECT_EQ(withoutRestoreTimes(scan.err), "tape: restored \\GAME.ZIP (50000 bytes) to " + dest_ + ", verified\n");
    EXPECT_TRUE(readFile(dest_) == kGame) << "contents differ";

    const ProgramResult listed = tape(url, {"list"}, {{"TAPE_CA", ca.caFile}, {"TZ", "UTC"}});
    const ProgramResult local =
        runProgram(toolPath("tape"), {"list"}, {{"TAPE", archive_}, {"TZ", "UTC"}});
    EXPECT_EQ(listed.status, 0) << listed.err;
    EXPECT_EQ(listed.out, local.out);

    const ProgramResult index = tape(url, {"index"}, trust);
    EXPECT_EQ(index.status, 0) << index.err;
    const auto catalogue = tape::parseCatalogue(readFile(dir_ / "backup.idx"));
    ASSERT_TRUE(catalogue);
    const tape::CatalogueMember* big = tape::findMember(*catalogue, "BIG.BIN");
    ASSERT_NE(big, nullptr);

    nginx.forgetAccessLog();
    const std::string bigDest = dir_ / "out/BIG.BIN";
    const ProgramResult seek = tape(url, {"restore", "\\BIG.BIN", bigDest, "/v=1"}, trust);
    EXPECT_EQ(seek.status, 0) << seek.err;
    EXPECT_EQ(seek.out, "");
    EXPECT_NE(seek.err.find("through the catalogue, verified"), std::string::npos) << seek.err;
    EXPECT_TRUE(readFile(bigDest) == kBig) << "contents differ";
    unlink(bigDest.c_str());
    const auto log = entries(nginx.accessLog(2));
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].method, "HEAD");
    const AccessEntry& get = log[1];
    EXPECT_EQ(get.method, "GET");
    EXPECT_EQ(get.status, 206);
    EXPECT_FALSE(get.ifMatch.empty()) << "the GET must hold the archive to its ETag";
    const std::string from = std::to_string(big->headerOffset);
    ASSERT_EQ(get.range.rfind("bytes=" + from + "-", 0), 0u) << get.range;
    const std::uint64_t last = std::stoull(get.range.substr(get.range.find('-') + 1));
    const std::uint64_t asked = last + 1 - big->headerOffset;
    EXPECT_GE(asked, big->size + 512);
    EXPECT_LE(asked, big->size + 32 * 1024) << "about the member's size";
    EXPECT_EQ(get.bodyBytes, asked);
  }
}

TEST_F(WebTape, ServerWithoutRangesIsReadAsAStream) {
  Nginx nginx({www(), "max_ranges 0;", ""});
  const std::string url = nginx.url("/backup.tar");
  ASSERT_EQ(tape(url, {"index"}).status, 0);
  nginx.forgetAccessLog();
  const ProgramResult result = tape(url, {"restore", "\\GAME.ZIP", dest_, "/v=1"});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_TRUE(readFile(dest_) == kGame) << "contents differ";
  EXPECT_EQ(withoutRestoreTimes(result.err).substr(0, result.err.find('\n') + 1),
            "tape: the web server " + nginx.hostPort() +
                " does not serve parts of /backup.tar (no byte ranges); the archive "
                "is read as a stream from its start\n");
  const auto log = entries(nginx.accessLog(2));
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[1].status, 200);
}

// A login from the netrc file the sysop names; the password shows nowhere.
TEST_F(WebTape, LoginComesFromTheNetrcFile) {
  writeFile(dir_ / "htpasswd", "sysop:{PLAIN}s3cret-word\n");
  Nginx nginx({www(), "auth_basic backups; auth_basic_user_file " + (dir_ / "htpasswd") + ";", ""});
  const std::string url = nginx.url("/backup.tar");
  writeFile(dir_ / "netrc", "machine 127.0.0.1 login sysop password s3cret-word\n");
  const ProgramResult result = tape(url, {"restore", "\\GAME.ZIP", dest_});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_TRUE(readFile(dest_) == kGame) << "contents differ";
  EXPECT_EQ(countOf(result.out + result.err, "s3cret"), 0u);
}

struct FailureCase {
  const char* title;
  std::string path;
  std::string netrc;
  std::string message;  // "@" stands for the server's host and port
};

TEST_F(WebTape, FailuresNameTheHostAndKeepTheOldCopy) {
  writeFile(dir_ / "htpasswd", "sysop:{PLAIN}s3cret-word\n");
  Nginx nginx({www(),
               "location /locked/ { alias " + www() +
                   "/; auth_basic backups; "
                   "auth_basic_user_file " +
                   (dir_ / "htpasswd") + "; }",
               ""});
  const FailureCase cases[] = {
      {"NoSuchArchive", "/none.tar", "",
       "tape: cannot open the tape URL: the web server @ has no /none.tar (HTTP 404)\n"},
      {"NoLogin", "/locked/backup.tar", "",
       "tape: cannot open the tape URL: the web server @ refused the login (HTTP 401; see "
       "~/.netrc or $TAPE_NETRC)\n"},
      {"WrongPassword", "/locked/backup.tar", "machine 127.0.0.1 login sysop password wrong-word\n",
       "tape: cannot open the tape URL: the web server @ refused the login (HTTP 401; see "
       "~/.netrc or $TAPE_NETRC)\n"},
      {"NotAMember", "/backup.tar", "", "tape: \\GAME.ZIP.OLD is not on the tape URL\n"},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.title);
    writeFile(dir_ / "netrc", c.netrc);
    const std::string url = nginx.url(c.path);
    std::string message = c.message;
    message.replace(message.find("URL"), 3, url);
    if (const auto at = message.find('@'); at != std::string::npos) {
      message.replace(at, 1, nginx.hostPort());
    }
    const bool notAMember = std::string(c.title) == "NotAMember";
    const ProgramResult result =
        tape(url, {"restore", notAMember ? "\\GAME.ZIP.OLD" : "\\GAME.ZIP", dest_});
    EXPECT_EQ(result.status, notAMember ? 3 : 4) << result.err;
    EXPECT_EQ(withoutRestoreTimes(result.err), message);
    expectNothingRestored();
  }
}

TEST_F(WebTape, CertificateOfAnotherCaIsRefused) {
  const TestCa ca(dir_.path());
  Nginx nginx({www(), "", "", &ca});
  const std::string url = nginx.url("/backup.tar");
  const ProgramResult result = tape(url, {"restore", "\\GAME.ZIP", dest_});
  EXPECT_EQ(result.status, 4) << result.err;
  EXPECT_EQ(result.err.rfind("tape: cannot open the tape " + url +
                                 ": cannot verify the web server " + nginx.hostPort() + ": ",
                             0),
            0u)
      << result.err;
  EXPECT_NE(result.err.find("(TAPE_CA names the CA bundle that signed its certificate)\n"),
            std::string::npos)
      << result.err;
  expectNothingRestored();
}

// An archive written again after `tape index` has another ETag: the catalogue is not used.
TEST_F(WebTape, ReplacedArchiveIsNoticedByItsETag) {
  Nginx nginx({www(), "", ""});
  const std::string url = nginx.url("/backup.tar");
  ASSERT_EQ(tape(url, {"index"}).status, 0);
  std::vector<Member> members = sampleMembers();
  members.insert(members.begin() + 1, Member{"./new.txt", "a member added since\n"});
  writeArchive(archive_, ArchiveFormat::ustar, ArchiveFilter::none, members);
  const ProgramResult result = tape(url, {"restore", "\\GAME.ZIP", dest_});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_TRUE(readFile(dest_) == kGame) << "contents differ";
  EXPECT_EQ(withoutRestoreTimes(result.err), "tape: the catalogue " + (dir_ / "backup.idx") + " no longer matches " +
                            url +
                            "; reading the whole archive (run tape index to renew the "
                            "catalogue)\ntape: restored \\GAME.ZIP (50000 bytes) to " + dest_ + "\n");
}

// The scripted server's answers: the archive's head, and the part a GET asks for, with the
// same ETag every time.
std::string headOf(std::uint64_t size, const std::string& status = "200 OK",
                   const std::string& range = "") {
  return "HTTP/1.1 " + status + "\r\nContent-Length: " + std::to_string(size) + range +
         "\r\nETag: \"v1\"\r\nAccept-Ranges: bytes\r\nConnection: close\r\n\r\n";
}

// Answers a GET with the part it asks for, only its first `keep` bytes when `keep` is set.
void answerPart(int fd, const std::string& request, const std::string& archive,
                std::optional<std::size_t> keep) {
  std::size_t from = 0;
  std::size_t last = archive.size() - 1;
  std::string status = "200 OK";
  std::string range;
  if (const auto at = request.find("\r\nRange: bytes="); at != std::string::npos) {
    const std::string asked = request.substr(at + 15, request.find("\r\n", at + 2) - at - 15);
    from = std::stoull(asked.substr(0, asked.find('-')));
    const std::string end = asked.substr(asked.find('-') + 1);
    if (!end.empty()) last = std::min<std::size_t>(last, std::stoull(end));
    status = "206 Partial Content";
    range = "\r\nContent-Range: bytes " + std::to_string(from) + "-" + std::to_string(last) + "/" +
            std::to_string(archive.size());
  }
  const std::string part = archive.substr(from, last + 1 - from);
  sendAll(fd, headOf(part.size(), status, range) + part.substr(0, keep.value_or(part.size())));
}

TEST_F(WebTape, ServerFaultsLeaveTheOldCopyAndNameTheHost) {
  const std::string archive = readFile(archive_);
  const std::string faultFlag = dir_ / "fault";
  enum class Fault { cut, replaced };
  struct Case {
    const char* title;
    Fault fault;
    bool catalogued;
    std::string message;  // a part of standard error; "@" stands for the host and port
    std::size_t lines = 1;
  };
  // A replaced archive fails the catalogue's read at the member's header, which sends the
  // restore to a scan, which fails the same way.
  const Case cases[] = {
      {"CutMidMemberByScan", Fault::cut, false, "the connection to @ broke"},
      {"CutMidMemberThroughTheCatalogue", Fault::cut, true, "the connection to @ broke"},
      {"ReplacedWhileRead", Fault::replaced, true,
       "http://@/backup.tar changed on @ while it was being read (HTTP 412)", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    unlink(faultFlag.c_str());
    unlink((dir_ / "backup.idx").c_str());
    ScriptedServer server([&](int fd, const std::string& request) {
      if (request.rfind("HEAD ", 0) == 0) return sendAll(fd, headOf(archive.size()));
      if (!fileExists(faultFlag)) return answerPart(fd, request, archive, std::nullopt);
      if (c.fault == Fault::cut) return answerPart(fd, request, archive, 20000);
      sendAll(fd,
              "HTTP/1.1 412 Precondition Failed\r\nContent-Length: 0\r\n"
              "Connection: close\r\n\r\n");
    });
    const std::string url = server.url("/backup.tar");
    if (c.catalogued) {
      ASSERT_EQ(tape(url, {"index"}).status, 0);
    }
    writeFile(faultFlag, "");
    std::string message = c.message;
    for (auto at = message.find('@'); at != std::string::npos; at = message.find('@')) {
      message.replace(at, 1, server.hostPort());
    }
    const ProgramResult result = tape(url, {"restore", "\\GAME.ZIP", dest_, "/v=1"});
    EXPECT_EQ(result.status, 4) << result.err;
    EXPECT_NE(result.err.find(message), std::string::npos) << result.err;
    if (c.fault == Fault::cut) {
      EXPECT_NE(result.err.find("member data"), std::string::npos) << result.err;
    }
    EXPECT_EQ(countOf(withoutRestoreTimes(result.err), "\n"), c.lines) << result.err;
    expectNothingRestored();
  }
}

// The tape binary under libfaketime, its clock 20 times real speed, so that the minute's
// bounds pass in seconds.
ProgramResult tapeOnFastClock(const std::vector<std::string>& arguments, Environment environment) {
  const char* asan = std::getenv("ASAN_OPTIONS");
  environment["ASAN_OPTIONS"] = std::string(asan ? asan : "") + ":verify_asan_link_order=0";
  std::vector<std::string> command{"-f", "+0 x20", toolPath("tape")};
  command.insert(command.end(), arguments.begin(), arguments.end());
  return runProgram("/usr/bin/faketime", command, environment);
}

TEST_F(WebTape, SilentOrBusyServerEndsWithinTheBound) {
  const std::string archive = readFile(archive_);
  enum class Behaviour { silent, silentMidMember, busy };
  struct Case {
    const char* title;
    Behaviour behaviour;
    int status;
    std::string message;
  };
  const Case cases[] = {
      {"StopsAnswering", Behaviour::silent, 4, "the web server @ stopped answering"},
      {"StopsInTheMiddleOfTheArchive", Behaviour::silentMidMember, 4,
       "while reading a header: the web server @ stopped answering"},
      {"StaysBusy", Behaviour::busy, 9,
       "tape busy: http://@/backup.tar was still busy on @ after 60 s"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    ScriptedServer server([&](int fd, const std::string& request) {
      const bool head = request.rfind("HEAD ", 0) == 0;
      switch (c.behaviour) {
        case Behaviour::silent:
          break;
        case Behaviour::silentMidMember:
          if (head) return sendAll(fd, headOf(archive.size()));
          sendAll(fd, headOf(archive.size()) + archive.substr(0, 3 * 1024 * 1024 + 20000));
          break;
        case Behaviour::busy:
          return sendAll(fd,
                         "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\n"
                         "Connection: close\r\n\r\n");
      }
      poll(nullptr, 0, 600'000);  // says nothing (more), until it is killed
    });
    std::string message = c.message;
    for (auto at = message.find('@'); at != std::string::npos; at = message.find('@')) {
      message.replace(at, 1, server.hostPort());
    }
    const ProgramResult result = tapeOnFastClock(
        {"restore", "\\GAME.ZIP", dest_},
        {{"TAPE", used(server.url("/backup.tar"))}, {"TAPE_INDEX", dir_ / "backup.idx"}});
    EXPECT_EQ(result.status, c.status) << result.err;
    EXPECT_NE(result.err.find(message), std::string::npos) << result.err;
    expectNothingRestored();
  }
}

// An object store's "slow down" (503) in the middle of a restore: asked again, once said.
TEST_F(WebTape, BusyAnswerToAGetIsAskedAgain) {
  const std::string archive = readFile(archive_);
  int gets = 0;  // counted in the server's process
  ScriptedServer server([&](int fd, const std::string& request) {
    if (request.rfind("HEAD ", 0) == 0) return sendAll(fd, headOf(archive.size()));
    if (++gets == 1) {
      return sendAll(fd,
                     "HTTP/1.1 503 Slow Down\r\nContent-Length: 0\r\n"
                     "Connection: close\r\n\r\n");
    }
    answerPart(fd, request, archive, std::nullopt);
  });
  const std::string url = server.url("/backup.tar");
  const ProgramResult result = tape(url, {"restore", "\\GAME.ZIP", dest_, "/v=1"});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_TRUE(readFile(dest_) == kGame) << "contents differ";
  EXPECT_EQ(withoutRestoreTimes(result.err).substr(0, result.err.find('\n') + 1),
            "tape: waiting for " + url + ", which is busy on " + server.hostPort() + "\n");
}

// nginx and tape as an unprivileged user (nobody when the tests run as root): nothing of
// either needs a system path.
TEST_F(WebTape, ServesAndRestoresWithoutPrivileges) {
  const bool root = geteuid() == 0;
  const uid_t nobody = 65534;
  if (root) {
    for (const std::string& path : {dir_.path(), www(), archive_, dir_ / "out", dest_}) {
      ASSERT_EQ(chown(path.c_str(), nobody, nobody), 0) << path;
    }
  }
  NginxSetup setup{www(), "", ""};
  if (root) setup.user = nobody;
  Nginx nginx(setup);
  const std::string url = used(nginx.url("/backup.tar"));
  const auto asNobody = [root] {
    if (root && (setgid(nobody) != 0 || setuid(nobody) != 0)) _exit(126);
  };
  const Environment environment{
      {"TAPE", url}, {"TAPE_INDEX", dir_ / "out/backup.idx"}, {"TAPE_NETRC", dir_ / "netrc"}};
  const ProgramResult index = runProgram(toolPath("tape"), {"index"}, environment, asNobody);
  EXPECT_EQ(index.status, 0) << index.err;
  const ProgramResult result =
      runProgram(toolPath("tape"), {"restore", "\\GAME.ZIP", dest_, "/v=1"}, environment, asNobody);
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_NE(result.err.find("through the catalogue"), std::string::npos) << result.err;
  EXPECT_TRUE(readFile(dest_) == kGame) << "contents differ";
}

}  // namespace
}  // namespace quorvine::tooltest
