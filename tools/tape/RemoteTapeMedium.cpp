#include "tools/tape/RemoteTapeMedium.h"

#include <poll.h>
#include <sys/mtio.h>

#include <cerrno>
#include <climits>

#include "tools/tape/RemoteShell.h"
#include "tools/tape/RmtClient.h"
#include "tools/tape/SysopMessages.h"
#include "tools/tape/TapeError.h"

namespace quorvine::tape {

namespace {

constexpr int kSeekSet = 0;  // the protocol's whence numbers are the same everywhere
constexpr int kSeekEnd = 2;

class RemoteTapeMedium : public TapeMedium {
 public:
  RemoteTapeMedium(const RemoteTapeAccess& access, std::unique_ptr<RemoteShell> shell,
                   std::unique_ptr<RmtClient> client)
      : access_(access), shell_(std::move(shell)), client_(std::move(client)) {}

  ~RemoteTapeMedium() override {
    try {
      client_->close();
    } catch (const RmtError&) {
      // Closing is only a courtesy: the server closes the tape when the connection ends.
    }
  }

  // What the open found: a drive does a no-op tape operation (MTNOP), a file refuses it
  // ("Inappropriate ioctl for device"). Every rmt server answers that request alike.
  void learnKind() {
    try {
      client_->tapeOperation(MTNOP, 1);
      facts_.isDevice = true;
      return;
    } catch (const RmtError& error) {
      if (error.kind() != RmtError::Kind::refused) raise("cannot examine the tape", error);
    }
    try {
      client_->probeSeekOrder();
      facts_.size = client_->seek(0, kSeekEnd);
      client_->seek(0, kSeekSet);
    } catch (const RmtError& error) {
      raise("cannot examine the tape", error);
    }
  }

  MediumFacts facts() const override { return facts_; }

  // One request each: a record of a tape, or a large piece of a file (OpenTape asks for 1 MiB,
  // so that round trips do not leave the connection idle).
  ssize_t read(void* buffer, std::size_t size) override {
    try {
      return static_cast<ssize_t>(client_->read(static_cast<char*>(buffer), size));
    } catch (const RmtError& error) {
      // The text is built before errno is set, because building it may change errno.
      readFailure_ = explain(error);
      errno = EIO;
      return -1;
    }
  }

  std::string readFailure() const override { return readFailure_; }

  void seek(std::uint64_t offset) override {
    try {
      client_->seek(static_cast<std::int64_t>(offset), kSeekSet);
    } catch (const RmtError& error) {
      raise("cannot seek in", error);
    }
  }

  void rewind() override { operate(MTREW, 1, "cannot rewind the tape"); }

  void spaceFileMarks(std::uint64_t count) override {
    operate(MTFSF, count, "cannot space over file marks on the tape");
  }

  void spaceRecords(std::uint64_t count) override {
    operate(MTFSR, count, "cannot space forward on the tape");
  }

  // Names the server and the request it refused, or at which the connection failed.
  std::string explain(const RmtError& error) const {
    const std::string server = access_.serverCommand + " on " + access_.name.host;
    switch (error.kind()) {
      case RmtError::Kind::refused:
        return server + " refused " + error.request() + ": " + error.what() + " (errno " +
               std::to_string(error.remoteErrno()) + ")";
      case RmtError::Kind::lost: {
        const std::string why = shell_->whyClosed();
        return "the connection to " + access_.name.host + " broke at " + error.request() +
               (why.empty() ? "" : " (" + why + ")");
      }
      case RmtError::Kind::garbled:
        break;
    }
    std::string what = error.what();
    const std::string generic = "the remote tape server ";
    if (what.starts_with(generic)) what.erase(0, generic.size());
    return server + " " + what + " (after " + error.request() + ")";
  }

  [[noreturn]] void raise(const std::string& what, const RmtError& error) const {
    fail(ExitCode::archiveUnreadable, what + " " + access_.shownName + ": " + explain(error));
  }

 private:
  // The drive host's MTIOCTOP numbers: both ends are Linux (see the guide).
  void operate(int operation, std::uint64_t count, const char* what) {
    try {
      // A request carries an int, so a larger count goes out in pieces: 3000000000 becomes
      // 2147483647 and then 852516353. A count of 0 sends nothing.
      while (count > 0) {
        const int step = count > INT_MAX ? INT_MAX : static_cast<int>(count);
        client_->tapeOperation(operation, step);
        count -= static_cast<std::uint64_t>(step);
      }
    } catch (const RmtError& error) {
      raise(what, error);
    }
  }

  RemoteTapeAccess access_;
  // Declared before client_, which is built on *shell_, so that the client is destroyed first.
  // Moving the pointer leaves the shell at its address.
  std::unique_ptr<RemoteShell> shell_;
  std::unique_ptr<RmtClient> client_;
  MediumFacts facts_;
  std::string readFailure_;
};

void pause(std::chrono::milliseconds time) {
  // With no descriptors poll() merely waits. A signal may end it early, which only brings the next
  // try forward.
  poll(nullptr, 0, static_cast<int>(time.count()));
}

}  // namespace

std::unique_ptr<TapeMedium> openRemoteTape(const RemoteTapeAccess& access, const BusyRetry& busy) {
  using Clock = std::chrono::steady_clock;
  const auto command = remoteShellCommand(access.name, access.remoteShell, access.serverCommand);
  // Fixed once, before the first try, so the time spent connecting counts too; even a limit of 0
  // allows one try.
  const Clock::time_point deadline = Clock::now() + busy.limit;
  bool saidWaiting = false;
  for (;;) {
    auto shell = std::make_unique<RemoteShell>(command);
    auto client = std::make_unique<RmtClient>(*shell);
    try {
      client->open(access.name.path);
    } catch (const RmtError& error) {
      // Takes over the pair to word the error through raise(). Its destructor ends this connection
      // when the block is left, after the pause and before the next try.
      RemoteTapeMedium unopened(access, std::move(shell), std::move(client));
      // Only a refusal with EBUSY is worth repeating; other errors end the open at once.
      if (error.kind() != RmtError::Kind::refused || error.remoteErrno() != EBUSY) {
        unopened.raise("cannot open the tape", error);
      }
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) {
        fail(ExitCode::busy, "tape busy: " + access.shownName + " was still in use on " +
                                 access.name.host + " after " +
                                 std::to_string(busy.limit.count() / 1000) + " s");
      }
      if (!saidWaiting) {
        tellSysop("waiting for " + access.shownName + ", which is busy on " + access.name.host);
        saidWaiting = true;
      }
      // The last pause is cut to the time left: with 500 ms to go and an interval of 2000 ms it
      // lasts 500 ms, and one more try follows.
      pause(std::min(left, busy.interval));
      continue;
    }
    auto medium = std::make_unique<RemoteTapeMedium>(access, std::move(shell), std::move(client));
    medium->learnKind();
    return medium;
  }
}

}  // namespace quorvine::tape
