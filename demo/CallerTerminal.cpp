#include "CallerTerminal.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

#include "tests/support/Spawn.h"

namespace quorvine::demo {
namespace {

long long nowMs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1000LL + ts.tv_nsec / 1000000;
}

std::string readSome(int fd) {
  char buffer[8192];
  ssize_t n = read(fd, buffer, sizeof buffer);
  return n > 0 ? std::string(buffer, n) : std::string();
}

void writeAll(int fd, std::string& pending) {
  while (!pending.empty()) {
    ssize_t n = write(fd, pending.data(), pending.size());
    if (n <= 0) return;  // the rest goes when the other side takes it
    pending.erase(0, n);
  }
}

constexpr long long kKeyGapMs = 60;

char lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace

CallerTerminal::CallerTerminal(int master, std::string receiveDir)
    : master_(master), receiveDir_(std::move(receiveDir)) {
  fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
}

void CallerTerminal::send(const std::string& bytes) {
  std::string pending = bytes;
  while (!pending.empty()) {
    writeAll(master_, pending);
    if (!pending.empty()) {
      pollfd p{master_, POLLOUT, 0};
      poll(&p, 1, 100);
    }
  }
}

// Follows the dialog as the caller's terminal sees it: which protocol was chosen, which name
// was typed, and the moment the caller pressed C to start the download.
void CallerTerminal::takeScreenBytes(const std::string& bytes) {
  size_t before = transcript_.size();
  transcript_ += bytes;
  if (screen_) screen_(bytes);
  for (size_t i = before; i < transcript_.size(); ++i) {
    auto endsWith = [&](const std::string& text) {
      return i + 1 >= text.size() &&
             transcript_.compare(i + 1 - text.size(), text.size(), text) == 0;
    };
    char c = transcript_[i];
    static const std::string menu = "Q)uit", select = "Select: ", name = "download? ",
                             abort = "> to abort...";
    size_t menuAt = transcript_.rfind(menu, i);
    size_t selectAt = transcript_.rfind(select, i);
    size_t nameAt = transcript_.rfind(name, i);
    size_t abortAt = transcript_.rfind(abort, i);
    if (menuAt != std::string::npos && selectAt != std::string::npos && selectAt > menuAt &&
        i == selectAt + select.size()) {
      char key = lower(c);
      if (key == 'z' || key == 'x' || key == 'y') protocol_ = key;
    }
    if (nameAt != std::string::npos && i >= nameAt + name.size() && !endsWith(name)) {
      // The name as echoed since the prompt: backspaces erase, Enter ends it.
      std::string typed;
      for (size_t k = nameAt + name.size(); k <= i; ++k) {
        char e = transcript_[k];
        if (e == '\b') {
          if (!typed.empty()) typed.pop_back();
          k += 2;  // the blank and the second backspace of the erase
        } else if (e == '\r') {
          break;
        } else {
          typed += e;
        }
      }
      fileName_ = typed;
    }
    if (abortAt != std::string::npos && i == abortAt + abort.size() && lower(c) == 'c')
      startTransfer_ = true;
  }
}

void CallerTerminal::answerPrompts() {
  while (nextAnswer_ < answers_.size()) {
    const Answer& answer = answers_[nextAnswer_];
    size_t at = transcript_.find(answer.prompt, searchFrom_);
    if (at == std::string::npos) return;
    searchFrom_ = at + answer.prompt.size();
    ++nextAnswer_;
    typing_ += answer.reply;
  }
}

// A caller types one key at a time: the door's key wait takes the last of the bytes waiting
// at once, so a reply sent in one piece would arrive as its last key alone.
void CallerTerminal::typeNextKey() {
  if (typing_.empty() || nowMs() - lastKeyMs_ < kKeyGapMs) return;
  send(typing_.substr(0, 1));
  typing_.erase(0, 1);
  lastKeyMs_ = nowMs();
}

// Runs the receiver on pipes relayed to the line. Running lrzsz's receivers on the master
// itself does not work: their input flush after each acknowledgement throws away the sender's
// next block.
void CallerTerminal::receiveFile(const std::function<bool()>& doorRunning, long long deadlineMs) {
  int toReceiver[2], fromReceiver[2];
  if (pipe(toReceiver) != 0 || pipe(fromReceiver) != 0) return;
  std::string safeName;
  for (char c : fileName_)
    if (c != '/' && c > ' ') safeName += c;
  if (safeName.empty()) safeName = "DOWNLOAD.BIN";
  std::vector<std::string> argv{"rz"};
  if (protocol_ == 'x') argv = {"rx", safeName};
  if (protocol_ == 'y') argv = {"rb"};
  testsupport::SpawnOptions options;
  options.workDir = receiveDir_;
  options.input = toReceiver[0];
  options.output = fromReceiver[1];
  options.errors = testsupport::kDevNull;
  pid_t receiver = testsupport::spawn(argv, options);
  close(toReceiver[0]);
  close(fromReceiver[1]);
  fcntl(toReceiver[1], F_SETFL, O_NONBLOCK);
  fcntl(fromReceiver[0], F_SETFL, O_NONBLOCK);
  std::string toLine, toPipe;
  bool receiverDone = false;
  while (!receiverDone && nowMs() < deadlineMs && doorRunning()) {
    pollfd fds[2] = {{master_, static_cast<short>(POLLIN | (toLine.empty() ? 0 : POLLOUT)), 0},
                     {fromReceiver[0], POLLIN, 0}};
    poll(fds, 2, 50);
    if (fds[0].revents & POLLIN) toPipe += readSome(master_);
    if (fds[1].revents & (POLLIN | POLLHUP)) {
      std::string got = readSome(fromReceiver[0]);
      if (got.empty() && (fds[1].revents & POLLHUP)) receiverDone = true;
      toLine += got;
    }
    writeAll(toReceiver[1], toPipe);
    writeAll(master_, toLine);
    int status;
    if (waitpid(receiver, &status, WNOHANG) == receiver) {
      receiverDone = true;
      receiver = -1;
    }
  }
  send(toLine);
  close(toReceiver[1]);
  close(fromReceiver[0]);
  if (receiver > 0) {
    kill(receiver, SIGTERM);
    waitpid(receiver, nullptr, 0);
  }
}

bool CallerTerminal::run(const std::function<bool()>& doorRunning, int seconds) {
  long long deadline = nowMs() + seconds * 1000LL;
  bool running = true;
  while (nowMs() < deadline) {
    typeNextKey();
    pollfd p{master_, POLLIN, 0};
    poll(&p, 1, running ? 20 : 0);
    std::string got = (p.revents & POLLIN) ? readSome(master_) : std::string();
    if (!got.empty()) {
      takeScreenBytes(got);
      answerPrompts();
      if (startTransfer_) {
        startTransfer_ = false;
        receiveFile(doorRunning, deadline);
      }
      continue;
    }
    if (!running) return true;  // the door has ended and its last bytes are read
    if (!typing_.empty()) continue;
    running = doorRunning();
  }
  return false;
}

}  // namespace quorvine::demo
