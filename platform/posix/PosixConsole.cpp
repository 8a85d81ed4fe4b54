#include "PosixConsole.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cstring>
#include <optional>

#include "DoorWaits.h"
#include "ErrnoText.h"
#include "EscapeFilter.h"
#include "LastWords.h"
#include "SavedTerminal.h"
#include "Terminfo.h"
#include "include/ErrorNumbers.h"

namespace quorvine {

// One thing written to the console: text, or a display operation whose bytes depend on the
// terminal.
struct PosixConsole::Piece {
  enum Operation { bytes, clear, cursorVisible, cursorAt };
  Operation operation = bytes;
  std::string text;
  int row = 0;
  int column = 0;
};

struct PosixConsole::State {
  int fd = -1;         // -1: the console is absent
  bool taken = false;  // false: held until the caller's line is known, absent meanwhile
  termios original{};
  SavedTerminal saved;    // the same, for a fatal signal's last words
  FileIdentity identity;  // the terminal behind /dev/tty, which stays the same for the run
  bool raw = false;
  bool written = false;    // colours or attributes may have changed
  bool inputGone = false;  // the terminal hung up: nothing more will be typed
  // Looked up in terminfo when the first bytes go to the terminal: the caller's screens need
  // nothing of it, and a step's local text waits for the flush anyway.
  std::optional<TerminalStrings> strings;
  EscapeFilter plainText;  // for a terminal that shows no colours and moves no cursor
  std::string pending;     // written since the last flush, not yet on the terminal
  // Until the strings are known: the text and display operations in the order written.
  std::vector<Piece> early;
  size_t earlyBytes = 0;

  const TerminalStrings& terminal() {
    if (!strings) strings = loadTerminalStrings(nullptr, fd);
    return *strings;
  }
  // The terminal's bytes for `text`: without escape sequences on a plain terminal.
  void append(std::string_view text) {
    if (terminal().plain)
      pending.append(plainText.pass(text));
    else
      pending.append(text);
  }
  void append(const Piece& piece) {
    switch (piece.operation) {
      case Piece::bytes:
        append(piece.text);
        break;
      case Piece::clear:
        append(terminal().clear);
        break;
      case Piece::cursorVisible:
        append(terminal().cursorVisible);
        break;
      case Piece::cursorAt:
        append(cursorMoveString(terminal(), piece.row, piece.column));
        break;
    }
  }
  // What was written before the strings were known, as the terminal's bytes.
  void settleEarly() {
    if (early.empty()) return;
    for (const Piece& piece : early) append(piece);
    early.clear();
    earlyBytes = 0;
  }
  void collect(Piece piece) {
    if (strings) {
      append(piece);
      return;
    }
    earlyBytes += piece.text.size();
    if (piece.operation == Piece::bytes && !early.empty() && early.back().operation == Piece::bytes)
      early.back().text.append(piece.text);
    else
      early.push_back(std::move(piece));
  }
  size_t collected() const { return pending.size() + earlyBytes; }
};

namespace {

constexpr int kStalledTerminalMs = 10000;
// More than a step of the door writes (a whole screen is a few KiB): passed on at once.
constexpr size_t kMostCollected = 64 * 1024;

std::string failure(const char* call) {
  return std::string(call) + ": " + errnoText(errno);
}

// Raw as cfmakeraw gives it. VMIN 1 makes an empty non-blocking read fail with EAGAIN instead
// of returning 0, so that 0 keeps meaning the terminal went away.
termios rawFrom(const termios& original) {
  termios raw = original;
  cfmakeraw(&raw);
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  return raw;
}

bool enterRawMode(int fd, const termios& original) {
  const termios raw = rawFrom(original);
  return ::tcsetattr(fd, TCSADRAIN, &raw) == 0;
}

}  // namespace

PosixConsole::PosixConsole(const std::vector<FileIdentity>& callerFiles) : state_(new State) {
  const int fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return;
  state_->saved.capture(fd);
  if (!state_->saved.isTerminal()) {
    state_->saved = SavedTerminal();
    ::close(fd);
    return;
  }
  state_->original = state_->saved.settings();
  state_->fd = fd;
  doorWaits::forget(fd);
  state_->identity = identityOf(fd);
  if (!isAnyOf(state_->identity, callerFiles)) take();
}

PosixConsole::~PosixConsole() {
  restore();
  if (state_->fd >= 0) ::close(state_->fd);
  delete state_;
}

void PosixConsole::callerLineChosen(const std::vector<FileIdentity>& lineFiles) {
  if (state_->fd < 0) return;
  if (isAnyOf(state_->identity, lineFiles)) {
    letGo();
  } else if (!state_->taken) {
    take();
  }
}

void PosixConsole::take() {
  state_->taken = true;
  rememberTerminal(&state_->saved);
  // Keys typed before the door started stay for it to read, as in a PC's keyboard buffer.
  state_->raw = enterRawMode(state_->fd, state_->original);
}

// The caller's line is this terminal: the door shows nothing on it as the local screen.
void PosixConsole::letGo() {
  restore();
  ::close(state_->fd);
  state_->fd = -1;
  state_->taken = false;
}

void PosixConsole::restore() {
  if (state_->fd < 0 || !state_->taken) return;
  state_->settleEarly();
  if (!state_->pending.empty()) {
    // The same here: what a terminal that has stopped reading does not take is lost.
    [[maybe_unused]] ssize_t ignored =
        ::write(state_->fd, state_->pending.data(), state_->pending.size());
    state_->pending.clear();
  }
  if (state_->written) {
    // Best effort and without waiting: a terminal that has stopped reading keeps its colours.
    const std::string& reset = state_->terminal().resetAttributes;
    if (!reset.empty()) {
      [[maybe_unused]] ssize_t ignored = ::write(state_->fd, reset.data(), reset.size());
    }
    state_->written = false;
  }
  forgetTerminal(&state_->saved);
  // TCSANOW: this runs on the way out, signals included, and must not wait for a terminal that
  // has stopped reading.
  if (!state_->raw) return;
  ::tcsetattr(state_->fd, TCSANOW, &state_->original);
  state_->raw = false;
}

bool PosixConsole::present() const {
  return state_->fd >= 0 && state_->taken;
}

void PosixConsole::write(std::string_view bytes) {
  if (!present() || bytes.empty()) return;
  // Once the terminal is known, the text is its bytes at once, without a copy of its own.
  if (!state_->strings) return collect({Piece::bytes, std::string(bytes)});
  state_->append(bytes);
  collected();
}

void PosixConsole::collect(Piece piece) {
  state_->collect(std::move(piece));
  collected();
}

void PosixConsole::collected() {
  state_->written = true;
  if (state_->collected() >= kMostCollected || !doorWaits::inUse()) flushOutput();
}

void PosixConsole::flushOutput() {
  if (!present()) return;
  state_->settleEarly();
  if (state_->pending.empty()) return;
  std::string collected;
  collected.swap(state_->pending);
  std::string_view bytes = collected;
  while (!bytes.empty()) {
    const ssize_t written = ::write(state_->fd, bytes.data(), bytes.size());
    if (written > 0) {
      bytes.remove_prefix(static_cast<size_t>(written));
      continue;
    }
    if (written < 0 && errno == EINTR) continue;
    if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // A terminal that takes nothing for this long is as good as gone: the door must still
      // end, also on a termination signal, rather than wait on it for ever.
      pollfd ready{state_->fd, POLLOUT, 0};
      const int got = ::poll(&ready, 1, kStalledTerminalMs);
      if (got < 0 && errno != EINTR) raiseError(err::DeviceIoError, failure("poll console"));
      if (got == 0) raiseError(err::DeviceIoError, "console takes no output");
      // A terminal that cannot take output any more would otherwise be asked again forever.
      if ((ready.revents & (POLLERR | POLLHUP | POLLNVAL)) && !(ready.revents & POLLOUT)) {
        raiseError(err::DeviceIoError, "console hung up");
      }
      continue;
    }
    raiseError(err::DeviceIoError,
               written == 0 ? "console write took nothing" : failure("write console"));
  }
}

void PosixConsole::clearDisplay() {
  if (present()) collect({Piece::clear, {}});
}

void PosixConsole::placeCursor(int row, int column) {
  if (present()) collect({Piece::cursorAt, {}, row, column});
}

void PosixConsole::showCursor() {
  if (present()) collect({Piece::cursorVisible, {}});
}

std::string PosixConsole::readInput() {
  std::string typed;
  if (!present() || state_->inputGone) return typed;
  // Looked at once a step: after a read that emptied it, or a wait that found nothing there,
  // another read could only say EAGAIN.
  if (doorWaits::knownEmpty(state_->fd)) return typed;
  char buffer[4096];
  for (;;) {
    const ssize_t got = ::read(state_->fd, buffer, sizeof buffer);
    if (got > 0) {
      typed.append(buffer, static_cast<size_t>(got));
      // Less than asked for was all there was, where the door's waits see an end behind it.
      if (static_cast<size_t>(got) == sizeof buffer || !doorWaits::inUse()) continue;
      doorWaits::readToEnd(state_->fd);
      break;
    }
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      doorWaits::readToEnd(state_->fd);
      break;
    }
    // End of file or EIO: the terminal is gone. Stop offering its handle, so that a wait does
    // not wake on its hang-up again and again.
    state_->inputGone = true;
    break;
  }
  return typed;
}

std::vector<KeySequence> PosixConsole::keySequences() const {
  // terminfo describes keypad-transmit mode (ESC O A), which the door never switches on; the
  // decoder knows the normal-mode forms itself, without a copy of them at every start.
  if (state_->fd < 0) return {};
  return state_->terminal().keys;
}

void PosixConsole::suspend() {
  flushOutput();  // the step's text is on the screen before the program has it
  if (!present() || !state_->raw) return;
  // TCSANOW: a terminal that has stopped taking output must not hold the external program.
  ::tcsetattr(state_->fd, TCSANOW, &state_->original);
  state_->raw = false;
}

void PosixConsole::resume() {
  if (!present() || state_->raw) return;
  if (!enterRawMode(state_->fd, state_->original)) return;
  ::tcflush(state_->fd, TCIFLUSH);
  // The program's time had no waits of the door's: what was known of the input is old.
  doorWaits::forget(state_->fd);
  state_->raw = true;
}

int PosixConsole::pollHandle() const {
  return state_->inputGone || !present() ? -1 : state_->fd;
}

}  // namespace quorvine
