#pragma once
// The remote tape server, started as tar starts it: `RSH HOST [-l USER] RMT-COMMAND`, run
// directly (no local shell) with its standard input and output on a socket of ours, in a
// session of its own without a controlling terminal. Without $RSH it is ssh; ssh (also when
// $RSH names it, by name or path) runs with `-o BatchMode=yes`: the adapter runs unattended,
// and a password or host-key question would wait forever or reach the caller's line.

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/tape/RemoteTapeName.h"
#include "tools/tape/RmtChannel.h"

namespace quorvine::tape {

// The program and its arguments; the first word is run, found on PATH when it has no "/".
std::vector<std::string> remoteShellCommand(const RemoteTapeName& name,
                                            const std::optional<std::string>& remoteShell,
                                            const std::string& serverCommand);

class RemoteShell : public RmtChannel {
 public:
  // Raises TapeError when the program cannot be run.
  explicit RemoteShell(const std::vector<std::string>& command);
  // Closes the connection and waits a bounded time for the program to end (then ends it).
  ~RemoteShell() override;
  RemoteShell(const RemoteShell&) = delete;
  RemoteShell& operator=(const RemoteShell&) = delete;

  bool send(std::string_view bytes) override;
  std::size_t receive(char* buffer, std::size_t capacity) override;
  // Why the connection ended, as far as known: the program's exit, or a server that stopped
  // answering. Empty when nothing is known.
  std::string whyClosed();

 private:
  bool waitReady(short events);
  void reap(int waitMilliseconds);

  std::string program_;
  int socket_ = -1;
  pid_t pid_ = -1;
  int exitStatus_ = -1;  // as waitpid() gave it, once reaped
  bool silent_ = false;  // gave up waiting for an answer
};

}  // namespace quorvine::tape
