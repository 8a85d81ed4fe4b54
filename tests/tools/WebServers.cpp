#include "tests/tools/WebServers.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <sstream>
#include <stdexcept>

#include "tests/support/Spawn.h"

namespace quorvine::tooltest {

namespace {

constexpr const char* kNginx = "/usr/sbin/nginx";
constexpr const char* kOpenssl = "/usr/bin/openssl";

sockaddr_in loopback(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

bool accepts(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const sockaddr_in address = loopback(port);
  const bool ok = connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return ok;
}

void openssl(const std::vector<std::string>& arguments) {
  const ProgramResult result = runProgram(kOpenssl, arguments);
  if (result.status != 0) throw std::runtime_error("openssl failed: " + result.err);
}

}  // namespace

int freePort() {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address = loopback(0);
  socklen_t length = sizeof address;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    close(fd);
    throw std::runtime_error("no free port");
  }
  close(fd);
  return ntohs(address.sin_port);
}

void sendAll(int fd, const std::string& bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return;
    sent += static_cast<std::size_t>(n);
  }
}

TestCa::TestCa(const std::string& dir)
    : caFile(dir + "/ca.pem"), certFile(dir + "/server.pem"), keyFile(dir + "/server.key") {
  const std::string caKey = dir + "/ca.key";
  const std::string request = dir + "/server.csr";
  const std::string extensions = dir + "/server.ext";
  writeFile(extensions, "subjectAltName=IP:127.0.0.1\n");
  openssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
           "-keyout", caKey, "-out", caFile, "-days", "2", "-subj", "/CN=quorvine test CA"});
  openssl({"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
           keyFile, "-out", request, "-subj", "/CN=127.0.0.1"});
  openssl({"x509", "-req", "-in", request, "-CA", caFile, "-CAkey", caKey, "-CAcreateserial",
           "-out", certFile, "-days", "2", "-extfile", extensions});
}

Nginx::Nginx(const NginxSetup& setup) : tls_(setup.tls != nullptr) {
  const std::string p = dir_.path();
  for (int attempt = 0; attempt < 5 && pid_ < 0; ++attempt) {
    port_ = freePort();
    std::ostringstream conf;
    conf << "master_process off;\n"
         << "pid " << p << "/nginx.pid;\n"
         << "error_log " << p << "/error.log info;\n"
         << "events { worker_connections 64; }\n"
         << "http {\n"
         << "  log_format lines escape=json '$request_method $uri \"$http_range\" $status "
            "$body_bytes_sent \"$http_authorization\" \"$http_x_amz_date\" "
            "\"$http_x_amz_content_sha256\" \"$http_host\" \"$http_if_match\" "
            "\"$http_x_amz_security_token\"';\n"
         << "  access_log " << p << "/access.log lines;\n";
    for (const char* temp : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"}) {
      conf << "  " << temp << "_temp_path " << p << "/" << temp << ";\n";
    }
    conf << setup.httpDirectives << "\n"
         << "  server {\n"
         << "    listen 127.0.0.1:" << port_ << (tls_ ? " ssl" : "") << ";\n"
         << "    root " << setup.root << ";\n";
    if (tls_) {
      conf << "    ssl_certificate " << setup.tls->certFile << ";\n"
           << "    ssl_certificate_key " << setup.tls->keyFile << ";\n";
    }
    conf << setup.serverDirectives << "\n  }\n}\n";
    writeFile(p + "/nginx.conf", conf.str());
    if (setup.user != static_cast<uid_t>(-1)) {
      for (const auto& entry : std::filesystem::recursive_directory_iterator(p)) {
        if (lchown(entry.path().c_str(), setup.user, static_cast<gid_t>(-1)) != 0) break;
      }
      if (chown(p.c_str(), setup.user, static_cast<gid_t>(-1)) != 0) {
        throw std::runtime_error("cannot hand the server's directory over");
      }
    }
    testsupport::SpawnOptions options;
    options.closeOthers = false;
    if (setup.user != static_cast<uid_t>(-1)) {
      const uid_t user = setup.user;
      options.beforeExec = [user] {
        if (setgid(65534) != 0 || setuid(user) != 0) _exit(126);
      };
    }
    const pid_t pid = testsupport::spawn(
        {kNginx, "-p", p, "-c", p + "/nginx.conf", "-e", p + "/error.log", "-g", "daemon off;"},
        options);
    // Ready when it accepts; gone when the port was taken meanwhile (then another port).
    for (int wait = 0; wait < 200; ++wait) {
      int status = 0;
      if (waitpid(pid, &status, WNOHANG) == pid) break;
      if (accepts(port_)) {
        pid_ = pid;
        break;
      }
      poll(nullptr, 0, 50);
    }
    if (pid_ < 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }
  if (pid_ < 0) {
    throw std::runtime_error("nginx did not start: " + readFile(p + "/error.log"));
  }
}

Nginx::~Nginx() {
  kill(pid_, SIGTERM);
  waitpid(pid_, nullptr, 0);
}

std::string Nginx::hostPort() const {
  return "127.0.0.1:" + std::to_string(port_);
}

std::string Nginx::url(const std::string& path) const {
  return std::string(tls_ ? "https://" : "http://") + hostPort() + path;
}

std::vector<std::string> Nginx::accessLog(std::size_t atLeast) const {
  std::vector<std::string> lines;
  for (int wait = 0; wait < 200; ++wait) {
    lines.clear();
    std::istringstream in(readFile(dir_ / "access.log"));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    if (lines.size() >= atLeast) break;
    poll(nullptr, 0, 50);
  }
  return lines;
}

void Nginx::forgetAccessLog() const {
  writeFile(dir_ / "access.log", "");
}

ScriptedServer::ScriptedServer(ScriptedAnswer answer) {
  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address = loopback(0);
  socklen_t length = sizeof address;
  const int on = 1;
  setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
      listen(listener, 16) != 0) {
    close(listener);
    throw std::runtime_error("the scripted server cannot listen");
  }
  port_ = ntohs(address.sin_port);
  pid_ = fork();
  if (pid_ == 0) {
    for (;;) {
      const int fd = accept(listener, nullptr, nullptr);
      if (fd < 0) _exit(1);
      std::string request;
      char buffer[4096];
      while (request.find("\r\n\r\n") == std::string::npos) {
        const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        request.append(buffer, static_cast<std::size_t>(n));
      }
      if (!request.empty()) answer(fd, request);
      close(fd);
    }
  }
  close(listener);
}

ScriptedServer::~ScriptedServer() {
  kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
}

std::string ScriptedServer::hostPort() const {
  return "127.0.0.1:" + std::to_string(port_);
}

std::string ScriptedServer::url(const std::string& path) const {
  return "http://" + hostPort() + path;
}

}  // namespace quorvine::tooltest

namespace quorvine::tooltest {

AccessEntry parseAccessLine(const std::string& line) {
  std::vector<std::string> fields;
  std::size_t i = 0;
  while (i < line.size()) {
    if (line[i] == ' ') {
      ++i;
      continue;
    }
    std::string field;
    if (line[i] == '"') {
      for (++i; i < line.size() && line[i] != '"'; ++i) {
        if (line[i] == '\\' && i + 1 < line.size()) ++i;
        field += line[i];
      }
      ++i;
    } else {
      for (; i < line.size() && line[i] != ' '; ++i) field += line[i];
    }
    fields.push_back(field);
  }
  fields.resize(11);
  AccessEntry e;
  e.method = fields[0];
  e.uri = fields[1];
  e.range = fields[2];
  e.status = std::atoi(fields[3].c_str());
  e.bodyBytes = std::strtoull(fields[4].c_str(), nullptr, 10);
  e.authorization = fields[5];
  e.amzDate = fields[6];
  e.amzContentSha256 = fields[7];
  e.host = fields[8];
  e.ifMatch = fields[9];
  e.securityToken = fields[10];
  return e;
}

}  // namespace quorvine::tooltest
