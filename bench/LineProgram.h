#pragma once
// A program with one descriptor as its standard input and output (a pseudo-terminal's slave or
// master, a socket), started with posix_spawn() in a session of its own, so that the line is
// not its controlling terminal; its standard error goes to a file. It is killed and reaped when
// the LineProgram goes away.

#include <sys/resource.h>
#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

#include "bench/Spawn.h"

namespace bench {

class LineProgram {
 public:
  // `env` is set over this program's environment for it.
  LineProgram(const std::vector<std::string>& argv, int line, const std::string& workDir,
              const std::string& errorLog, const Environment& env = {});
  ~LineProgram();
  LineProgram(const LineProgram&) = delete;
  LineProgram& operator=(const LineProgram&) = delete;

  // Waits for the program's exit, calling `onTheWay` at least every 50 ms, and returns its exit
  // status (-1: a signal ended it). Throws when it is still running after `deadlineSeconds`.
  int waitExit(
      double deadlineSeconds, const std::function<void()>& onTheWay = [] {});
  // The processor time (user and system) it used, once waitExit has reaped it.
  double cpuSeconds() const;

 private:
  pid_t pid_ = -1;
  int pidFd_ = -1;
  bool reaped_ = false;
  rusage usage_{};
};

// Clears O_NONBLOCK on a descriptor for as long as it lives: lrzsz's receivers expect reads
// that wait. The flag is the open file's, so every copy of the descriptor sees it.
class BlockingWhile {
 public:
  explicit BlockingWhile(int fd);
  ~BlockingWhile();
  BlockingWhile(const BlockingWhile&) = delete;
  BlockingWhile& operator=(const BlockingWhile&) = delete;

 private:
  int fd_;
  int flags_;
};

}  // namespace bench
