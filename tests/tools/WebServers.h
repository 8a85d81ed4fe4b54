#pragma once
// Web servers the web tape tests start on 127.0.0.1, each on a free port and stopped with the
// test: nginx with a configuration of the test's own (everything it writes in the test's
// directory, so that it runs as root and as any other user), a test CA for its TLS, and a
// scripted server for the faults nginx does not make (a cut connection, a server that stops
// answering, one that is busy).

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tests/tools/ToolTestSupport.h"

namespace quorvine::tooltest {

// A CA and a certificate it signed for 127.0.0.1, made with openssl.
struct TestCa {
  explicit TestCa(const std::string& dir);
  std::string caFile;
  std::string certFile;
  std::string keyFile;
};

struct NginxSetup {
  std::string root;                     // the files it serves
  std::string serverDirectives;         // inside server { }, besides listen and root
  std::string httpDirectives;           // inside http { }
  const TestCa* tls = nullptr;          // serves https with this CA's certificate
  uid_t user = static_cast<uid_t>(-1);  // runs as this user; -1: as the test runs
};

class Nginx {
 public:
  explicit Nginx(const NginxSetup& setup);
  ~Nginx();
  Nginx(const Nginx&) = delete;
  Nginx& operator=(const Nginx&) = delete;

  std::string url(const std::string& path) const;  // path begins with "/"
  std::string hostPort() const;
  // The access log's lines, in the format below, once at least `atLeast` are there (waits
  // at most 10 s for them: nginx logs a request when it has ended).
  //   METHOD URI "RANGE" STATUS BODY-BYTES "AUTHORIZATION" "X-AMZ-DATE"
  //   "X-AMZ-CONTENT-SHA256" "HOST" "IF-MATCH" "X-AMZ-SECURITY-TOKEN"
  std::vector<std::string> accessLog(std::size_t atLeast = 0) const;
  void forgetAccessLog() const;
  const std::string& prefix() const { return dir_.path(); }

 private:
  ScratchDir dir_;
  int port_ = 0;
  bool tls_ = false;
  pid_t pid_ = -1;
};

// Answers each request on its connection with `answer` (given the request's head), in a child
// process of the test.
using ScriptedAnswer = std::function<void(int fd, const std::string& request)>;
class ScriptedServer {
 public:
  explicit ScriptedServer(ScriptedAnswer answer);
  ~ScriptedServer();
  ScriptedServer(const ScriptedServer&) = delete;
  ScriptedServer& operator=(const ScriptedServer&) = delete;
  std::string url(const std::string& path) const;
  std::string hostPort() const;

 private:
  int port_ = 0;
  pid_t pid_ = -1;
};

// A port on 127.0.0.1 that was free a moment ago.
int freePort();
void sendAll(int fd, const std::string& bytes);

}  // namespace quorvine::tooltest

namespace quorvine::tooltest {

// One line of Nginx's access log, taken apart.
struct AccessEntry {
  std::string method, uri, range;
  int status = 0;
  std::uint64_t bodyBytes = 0;
  std::string authorization, amzDate, amzContentSha256, host, ifMatch, securityToken;
};
AccessEntry parseAccessLine(const std::string& line);

}  // namespace quorvine::tooltest
