#include "Channels.h"

#include <exception>
#include <optional>
#include <string>

#include "LogBlock.h"
#include "OutputModes.h"
#include "include/ErrorNumbers.h"
#include "include/Text.h"

namespace quorvine {

namespace {

constexpr char kEndOfFileMark = 26;
constexpr int kChannelCount = 3;

// The console never gets byte 26: DOS would take it for the end of the output.
std::string withoutEndMarks(std::string_view text) {
  std::string shown;
  shown.reserve(text.size());
  for (char c : text)
    if (c != kEndOfFileMark) shown += c;
  return shown;
}

// What the sysop's terminal gets for caller text: control bytes that would act on the terminal
// become visible, while CR, LF and BS keep moving the cursor as the caller meant.
std::string visibleCallerText(std::string_view text) {
  return visibleControlBytes(text, std::string_view("\r\n\b", 3));
}

}  // namespace

struct Channels::State {
  explicit State(Platform& platform) : port(platform.serial, platform.clock, platform.waiter) {}

  bool open[kChannelCount] = {};
  uint8_t columns[kChannelCount] = {};
  std::unique_ptr<LogBlock> log;
  SerialPort port;
  ModemOutputStep modemOutput;
  // ASC mode's input: the byte modemHasInput waited for, and whether byte 26 has ended input.
  std::optional<uint8_t> heldByte;
  bool inputEnded = false;
};

Channels::Channels(Platform& platform, std::function<void()> checkEvents)
    : platform_(platform),
      checkEvents_(std::move(checkEvents)),
      state_(std::make_unique<State>(platform)) {
  state_->port.giveUpWaitingWhen(
      [&signals = platform_.signals] { return signals.terminationRequested(); });
}

Channels::~Channels() {
  try {
    closeAllChannels();
  } catch (...) {
    // The program is ending; a log block the disk refuses cannot be reported any more.
  }
}

void Channels::openLocalScreen() {
  state_->open[LocalScreen] = true;
  state_->columns[LocalScreen] = 0;
}

void Channels::openLogFile(std::string_view path) {
  state_->log = std::make_unique<LogBlock>(platform_.files.openShared(path), platform_);
  state_->open[LogFile] = true;
  state_->columns[LogFile] = 0;
}

void Channels::openModemChannel(std::string_view portSpec) {
  state_->port.openSerialPort(portSpec);
  state_->modemOutput.configure(state_->port.settings());
  state_->heldByte.reset();
  state_->inputEnded = false;
  state_->open[ModemChannel] = true;
  state_->columns[ModemChannel] = 0;
}

bool Channels::isOpen(Channel channel) const {
  return channel >= 0 && channel < kChannelCount && state_->open[channel];
}

// Each write is one step of the door's flow: the hot key and the timeout act before it.
void Channels::beginWrite(Channel channel) {
  if (checkEvents_) checkEvents_();
  if (!isOpen(channel)) raiseError(err::BadFileNameOrNumber, "channel not open");
}

void Channels::write(Channel channel, std::string_view bytes, std::string_view shownLocally) {
  auto& column = state_->columns[channel];
  switch (channel) {
    case LocalScreen:
      if (!shownLocally.empty()) platform_.console.write(shownLocally);
      column = columnAfter(column, bytes);
      break;
    case LogFile:
      // The run's entries are held as one group until the close (LogBlock says why).
      state_->log->append(bytes);
      column = columnAfter(column, bytes);
      break;
    case ModemChannel: {
      // Into the port's transmit queue only: it is passed on when it fills, inside the port's
      // waits, and before the door blocks (KeyWait), so that a step's output (an echo and the
      // prompt asked again) leaves in one write instead of one per channel write.
      auto send = [this](uint8_t byte) { state_->port.sendSerialByte(byte); };
      for (char c : bytes) state_->modemOutput.put(static_cast<uint8_t>(c), column, send);
      break;
    }
  }
}

void Channels::putText(Channel channel, std::string_view text) {
  beginWrite(channel);
  // Text without byte 26, nearly all of it, goes to the console as it is, without a copy.
  if (channel != LocalScreen || text.find(static_cast<char>(kEndOfFileMark)) == text.npos) {
    write(channel, text, channel == LocalScreen ? text : std::string_view());
    return;
  }
  write(channel, text, withoutEndMarks(text));
}

void Channels::putTextLater(Channel channel, size_t width, std::function<std::string()> make) {
  if (channel != LogFile) {
    putText(channel, make());
    return;
  }
  beginWrite(channel);
  state_->log->appendLater(width, std::move(make));
  state_->columns[channel] = columnAfter(state_->columns[channel], std::string(width, ' '));
}

void Channels::putCallerText(Channel channel, std::string_view text) {
  beginWrite(channel);
  write(channel, text, channel == LocalScreen ? visibleCallerText(text) : std::string());
}

void Channels::echoCallerKey(Channel channel, std::string_view key) {
  SerialDevice* device = channel == ModemChannel ? state_->port.device() : nullptr;
  if (device == nullptr || !device->callerEchoes()) {
    putCallerText(channel, key);
    return;
  }
  beginWrite(channel);
  for (char c : key)
    state_->modemOutput.put(static_cast<uint8_t>(c), state_->columns[channel], [](uint8_t) {});
}

void Channels::putNumber(Channel channel, int16_t value) {
  beginWrite(channel);
  // BASIC's PRINT of a number: its sign position, the digits and a blank after them.
  const auto text = signedDecimal(value) + ' ';
  write(channel, text, text);
}

void Channels::tabTo(Channel channel, int column) {
  beginWrite(channel);
  int target = column < 1 ? 0 : (column - 1) % 255;
  if (state_->columns[channel] > target) writeLineEnd(channel);
  int blanks = target - state_->columns[channel];
  if (blanks > 0) {
    std::string text(static_cast<size_t>(blanks), ' ');
    write(channel, text, text);
  }
}

void Channels::endLine(Channel channel) {
  beginWrite(channel);
  writeLineEnd(channel);
}

void Channels::writeLineEnd(Channel channel) {
  // The modem's output step adds the line feed when the port settings ask for one.
  std::string_view end = channel == ModemChannel ? "\r" : "\r\n";
  write(channel, end, end);
}

uint8_t Channels::column(Channel channel) const {
  return isOpen(channel) ? state_->columns[channel] : 0;
}

bool Channels::modemHasInput() {
  auto& s = *state_;
  if (!s.open[ModemChannel]) return false;
  if (!s.port.settings().textMode) {
    if (s.port.receivedCount() > 0) return true;
    raiseIfCallerHasGone();
    return false;
  }
  if (s.inputEnded) return false;
  if (!s.heldByte) {
    // Waiting here for the next byte, as a DOS end-of-file test on a text-mode port did, would
    // leave every prompt unanswerable until the caller sent byte 26: look, but never wait.
    if (s.port.receivedCount() == 0) {
      raiseIfCallerHasGone();
      return false;
    }
    uint8_t byte = s.port.takeReceivedByte();
    if (byte == kEndOfFileMark) {
      s.inputEnded = true;
      return false;
    }
    s.heldByte = byte;
  }
  return true;
}

bool Channels::callerHasGone() {
  SerialDevice* device = state_->port.device();
  return device != nullptr && device->hangUpSeen();
}

void Channels::raiseIfCallerHasGone() {
  const SerialDevice* device = state_->port.device();
  if (device != nullptr && device->hungUp())
    raiseError(err::DeviceTimeout, device->name() + ": the caller hung up");
}

std::string Channels::readModem(int count) {
  auto& s = *state_;
  if (!s.open[ModemChannel]) raiseError(err::BadFileNameOrNumber, "modem channel not open");
  bool textMode = s.port.settings().textMode;
  std::string text;
  for (int i = 0; i < count; ++i) {
    if (textMode && s.inputEnded) raiseError(err::InputPastEndOfFile, "modem input ended");
    uint8_t byte;
    if (s.heldByte) {
      byte = *s.heldByte;
      s.heldByte.reset();
    } else {
      byte = s.port.takeReceivedByte();
    }
    if (textMode && byte == kEndOfFileMark) {
      s.inputEnded = true;
      raiseError(err::InputPastEndOfFile, "modem input ended");
    }
    text += static_cast<char>(byte);
  }
  return text;
}

void Channels::closeAllChannels() {
  auto& s = *state_;
  std::exception_ptr failure;
  // The step's last words to the caller leave before the log's group, which may wait for its
  // lock.
  if (s.open[ModemChannel]) {
    try {
      s.port.flushOutput();
    } catch (...) {
      failure = std::current_exception();
    }
  }
  if (s.open[LogFile]) {
    s.open[LogFile] = false;
    try {
      s.log->flush();
    } catch (...) {
      failure = std::current_exception();
    }
    s.log.reset();
  }
  s.open[LocalScreen] = false;
  if (s.open[ModemChannel]) {
    s.open[ModemChannel] = false;
    try {
      s.port.closeSerialPort();
    } catch (...) {
      if (!failure) failure = std::current_exception();
    }
  }
  // What the console collected (the log's notice last of all) is on the screen before the end.
  try {
    platform_.console.flushOutput();
  } catch (...) {
    if (!failure) failure = std::current_exception();
  }
  if (failure) std::rethrow_exception(failure);
}

void Channels::clearLocalDisplay() {
  platform_.console.clearDisplay();
}

void Channels::placeLocalCursor(int row, int column) {
  platform_.console.placeCursor(row, column);
}

void Channels::showLocalLine(std::string_view text) {
  std::string line(text);
  line += "\r\n";
  platform_.console.write(line);
}

void Channels::showLocalCursor() {
  platform_.console.showCursor();
}

SerialPort& Channels::serialPort() {
  return state_->port;
}

}  // namespace quorvine
