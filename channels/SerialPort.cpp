#include "SerialPort.h"

#include <algorithm>
#include <new>
#include <vector>

#include "LineWatch.h"
#include "RingQueue.h"
#include "include/ControlRecord.h"
#include "include/ErrorNumbers.h"
#include "include/Text.h"

namespace quorvine {

namespace {

using std::chrono::milliseconds;

// How long a close waits for the device's own buffer to empty, and how long it keeps draining
// the transmit queue into a line that takes nothing while no watched line is off.
constexpr milliseconds kUnsentLimit{2000};
constexpr milliseconds kStuckDrainLimit{10000};
constexpr milliseconds kUnsentPollInterval{10};
constexpr milliseconds kShortestPause{10};

// The port's name as the settings string begins with it, for the sysop.
std::string portNameIn(std::string_view portSpec) {
  auto text = portSpec.substr(0, portSpec.find('\0'));
  const size_t colon = text.find(':');
  return std::string(colon == std::string_view::npos ? text.substr(0, text.find(','))
                                                     : text.substr(0, colon + 1));
}

// Two character times (ten bits each) at the port's speed, so the last byte leaves the line. A
// speed below the slowest line rate (a local logon's 0 or 1) is no rate to pace by: no pause.
Instant closingPause(uint32_t speed) {
  if (speed < acceptedSpeeds().front()) return Instant::zero();
  Instant pause = std::chrono::microseconds(20'000'000 / speed);
  return std::max<Instant>(pause, kShortestPause);
}

}  // namespace

struct SerialPort::State {
  // Suspended: handed to an external program, the line kept. Released: a resumption failed;
  // the modem channel still counts the port as open, but there is no device behind it.
  enum class Phase { Closed, Active, Suspended, Released };

  State(SerialDevices& devices, const Clock& clock, Waiter& waiter)
      : devices(devices), clock(clock), waiter(waiter) {}

  SerialDevices& devices;
  const Clock& clock;
  Waiter& waiter;

  Phase phase = Phase::Closed;
  PortSettings settings;
  std::unique_ptr<SerialDevice> device;
  RingQueue receiveQueue;
  RingQueue transmitQueue;
  ModemLines lines;
  bool hold = false;
  bool lineErrorPending = false;
  bool overflow = false;
  // The driver holds a transmit queue's worth already: more waits here, where CTS holds it.
  bool driverFull = false;
  std::vector<ReceivedByte> arrivals;
  std::function<bool()> giveUp;

  LineTimeouts outputTimeouts() const {
    return {settings.ctsTimeout, settings.dsrTimeout, settings.cdTimeout};
  }
  // The open wait watches DSR and DCD (where output watches them at all) for the open time-out.
  LineTimeouts openTimeouts() const {
    return {0, settings.dsrTimeout != 0 ? settings.openTimeout : uint16_t{0},
            settings.cdTimeout != 0 ? settings.openTimeout : uint16_t{0}};
  }
  bool givingUp() const { return giveUp && giveUp(); }

  // For the sysop: the line's name, then what went wrong on it.
  std::string onLine(const std::string& what) const {
    return (device ? device->name() + ": " : std::string()) + what;
  }
  // Which watched line stayed off, and for how long.
  [[noreturn]] void raiseLineOff(const LineTimeouts& timeouts) const {
    if (device && device->hungUp()) raiseError(err::DeviceTimeout, onLine("the caller hung up"));
    if (auto off = firstWatchedOff(timeouts, lines)) {
      raiseError(err::DeviceTimeout, onLine(std::string(off->name) + " stayed off for " +
                                            std::to_string(off->timeout) + " ms"));
    }
    raiseError(err::DeviceTimeout, onLine("a watched line stayed off"));
  }

  void setUpQueues() {
    try {
      receiveQueue = RingQueue(settings.receiveQueueSize);
      transmitQueue = RingQueue(settings.transmitQueueSize);
    } catch (const std::bad_alloc&) {
      raiseError(err::OutOfMemory, "serial queues");
    }
  }

  // Output the driver itself holds while CTS is off: on a real line with CTS watched, at most
  // a transmit queue's worth is handed on, so the hold stops what the door sends within that.
  bool boundsDriverOutput() const { return device->physicalLine() && settings.ctsTimeout != 0; }

  void service() {
    // While an external program has the line, what arrives is its own.
    if (!device || phase == Phase::Suspended) return;
    arrivals.clear();
    device->receive(arrivals);
    for (const auto& arrival : arrivals) {
      uint8_t value = arrival.value;
      if (arrival.lineError) {
        lineErrorPending = true;
        value |= 0x80;
      }
      if (receiveQueue.full()) {
        overflow = true;
      } else {
        receiveQueue.push(value);
      }
    }
    lookAtLines();
    passOutputOn();
  }

  void lookAtLines() {
    if (!device) return;
    lines = device->modemLines();
    hold = outputTimeouts().anyWatchedOff(lines);
  }

  // The transmitter's side of the background work: queued bytes go to the device unless a
  // watched line holds them.
  void passOutputOn() {
    driverFull = false;
    if (!device || hold || phase == Phase::Suspended) return;
    const bool bounded = boundsDriverOutput();
    while (!transmitQueue.empty()) {
      auto piece = transmitQueue.frontPiece();
      if (bounded) {
        const size_t inFlight = device->unsentCount();
        if (inFlight >= settings.transmitQueueSize) {
          driverFull = true;
          break;
        }
        piece = piece.substr(0, settings.transmitQueueSize - inFlight);
      }
      size_t taken = device->transmit(piece);
      if (taken == 0) break;
      transmitQueue.drop(taken);
    }
    if (transmitQueue.empty() && device->holdsOutput()) device->transmit({});
  }

  void addToWait(WaitFor& what, std::optional<Instant>& deadline) const {
    if (!device) return;
    what.serialInput = device.get();
    if ((!transmitQueue.empty() || device->holdsOutput()) && !hold && !driverFull)
      what.serialOutput = device.get();
    if (driverFull) {
      // The device would say it has room: its buffer is looked at again shortly instead.
      Instant look = clock.now() + kUnsentPollInterval;
      if (!deadline || *deadline > look) deadline = look;
    }
    if (hold) {
      // Line changes are only seen by looking, so look again within a tick.
      Instant look = clock.now() + kTick;
      if (!deadline || *deadline > look) deadline = look;
    }
  }

  void waitUntil(Instant deadline) {
    WaitFor what;
    std::optional<Instant> until = deadline;
    addToWait(what, until);
    waiter.wait(what, until);
  }

  // Waits while a watched line is off; false when one stays off for its time-out, and at once
  // when the line has hung up (its lines read as off for good). Only the
  // lines are looked at before the first pass, so a byte sent while they are on costs no read
  // or write of its own; the rest of the background work runs on every pass that waits.
  bool watchLines(const LineTimeouts& timeouts) {
    lookAtLines();
    // Nearly every byte finds the watched lines on: no clock is read for it.
    if (!timeouts.anyWatchedOff(lines)) return true;
    Instant start = clock.now();
    for (;;) {
      Instant now = clock.now();
      auto verdict = judgeLines(timeouts, lines, elapsedTicksMs(start, now));
      if (verdict == WatchVerdict::LinesOn) return true;
      if (verdict == WatchVerdict::TimedOut || givingUp()) return false;
      // A line that has hung up brings no line back: the watch ends at once.
      if (device && device->hungUp()) return false;
      waitUntil(nextTick(start, now));
      service();
    }
  }

  // Opening from taking the port on: the line, then its programming.
  void takePort() {
    setUpQueues();
    try {
      device = devices.openPort(settings.portIndex);
      programLine();
    } catch (...) {
      // A failed open leaves the port given back with DTR and RTS off.
      release(false);
      throw;
    }
  }

  // The line settings, the modem lines and the open wait, on a line the door holds.
  void programLine() {
    device->setModemLines(true, false);
    if (settings.parity != 'N' && settings.dataBits == 8)
      raiseError(err::BadFileName, onLine("port settings: parity with 8 data bits"));
    // A pseudo-terminal or a socket has no rate: any speed the caller file gives stands.
    if (device->physicalLine() && !speedAccepted(settings.speed))
      raiseError(err::BadFileName, onLine("a serial line runs at 75 to 19200 bps or at 38400, "
                                          "57600, 115200 or 230400, not at " +
                                          std::to_string(settings.speed)));
    // RTS/CTS in the driver only where RTS is the door's to raise.
    device->configure(LineSettings{settings.speed, settings.parity, settings.dataBits,
                                   settings.stopBitsTimesTwo,
                                   settings.checkParity && settings.parity != 'N',
                                   settings.ctsTimeout != 0 && !settings.suppressRts});
    device->discardInput();
    device->setModemLines(true, !settings.suppressRts);
    // The watch looks at the lines first: that is where their state is noted.
    if (!watchLines(openTimeouts())) raiseLineOff(openTimeouts());
  }

  // Closing's wait for the queued output to leave, then the short pause. Stops quietly when a
  // watched line stays off, when the line takes nothing for long, or when told to give up.
  void drainOutput() {
    Instant lastProgress = clock.now();
    size_t lastSize = transmitQueue.size();
    while (!transmitQueue.empty()) {
      service();
      if (!watchLines(outputTimeouts()) || transmitQueue.empty() || givingUp()) break;
      Instant now = clock.now();
      if (transmitQueue.size() < lastSize) {
        lastSize = transmitQueue.size();
        lastProgress = now;
      } else if (now - lastProgress >= kStuckDrainLimit) {
        break;
      }
      waitUntil(now + kTick);
    }
    Instant unsentLimit = clock.now() + kUnsentLimit;
    while ((device->holdsOutput() || device->unsentCount() > 0) && clock.now() < unsentLimit &&
           !givingUp()) {
      passOutputOn();
      waiter.wait({}, std::min(unsentLimit, clock.now() + kUnsentPollInterval));
    }
    // Only a wire has a last character still leaving once the system holds none: on a
    // pseudo-terminal or a socket what the door wrote waits in order ahead of the next writer.
    if (!device->physicalLine()) return;
    Instant pauseEnd = clock.now() + closingPause(settings.speed);
    while (clock.now() < pauseEnd && !givingUp()) waiter.wait({}, pauseEnd);
  }

  // Gives the device back: DTR as asked, RTS off. Queues and pending failures go with it.
  void release(bool keepDtr) {
    if (device) {
      try {
        device->setModemLines(keepDtr, false);
      } catch (const DoorError&) {
        // The device is being let go; a line it cannot set changes nothing for the door.
      }
      device.reset();
    }
    receiveQueue = RingQueue();
    transmitQueue = RingQueue();
    hold = lineErrorPending = overflow = driverFull = false;
  }

  void close() {
    if (phase == Phase::Active) {
      try {
        if (settings.textMode) sendByte(26);
        drainOutput();
      } catch (const DoorError&) {
        // Closing always ends with the port given back; what did not leave is lost.
      }
    }
    release(false);
    phase = Phase::Closed;
  }

  void sendByte(uint8_t byte) {
    if (phase == Phase::Closed) raiseError(err::BadFileNameOrNumber, "serial port not open");
    if (phase != Phase::Active) raiseError(err::DeviceTimeout, "serial port not taken back");
    // The lines are looked at before every byte; only one that is off makes the watch wait.
    lookAtLines();
    if (hold && !watchLines(outputTimeouts())) raiseLineOff(outputTimeouts());
    while (transmitQueue.full()) {
      service();
      if (!transmitQueue.full()) break;
      if (givingUp()) raiseError(err::DeviceTimeout, onLine("gave up waiting for output room"));
      waitUntil(clock.now() + kTick);
      if (!watchLines(outputTimeouts())) raiseLineOff(outputTimeouts());
    }
    transmitQueue.push(byte);
    // The queue is passed on when it fills, at the end of each step of the door's flow
    // (flushOutput) and inside every wait, so a step's text leaves in one write, not one per
    // byte or per channel write.
    if (transmitQueue.full()) passOutputOn();
  }

  uint8_t takeByte() {
    if (phase == Phase::Closed) raiseError(err::BadFileNameOrNumber, "serial port not open");
    if (phase != Phase::Active) raiseError(err::DeviceIoError, "serial port not taken back");
    for (;;) {
      service();
      if (lineErrorPending) {
        lineErrorPending = overflow = false;
        raiseError(err::DeviceIoError,
                   onLine("a byte arrived with a line error (framing, parity, break or overrun)"));
      }
      if (overflow) {
        overflow = false;
        raiseError(err::CommunicationBufferOverflow,
                   onLine("the receive queue of " + std::to_string(settings.receiveQueueSize) +
                          " bytes overflowed"));
      }
      if (!receiveQueue.empty()) return receiveQueue.pop();
      // Nothing will ever arrive on a line that has gone away.
      if (device->hungUp()) raiseError(err::DeviceTimeout, onLine("the caller hung up"));
      if (givingUp()) raiseError(err::DeviceTimeout, onLine("gave up waiting for input"));
      WaitFor what;
      std::optional<Instant> deadline;
      addToWait(what, deadline);
      waiter.wait(what, deadline);
    }
  }
};

SerialPort::SerialPort(SerialDevices& devices, const Clock& clock, Waiter& waiter)
    : state_(std::make_unique<State>(devices, clock, waiter)) {}

SerialPort::~SerialPort() {
  try {
    state_->close();
  } catch (...) {
    // Nothing can be reported from here; the device is released by its own destructor.
  }
}

void SerialPort::openSerialPort(std::string_view portSpec) {
  auto settings = readPortSpec(portSpec);
  auto& s = *state_;
  if (s.phase != State::Phase::Closed) raiseError(err::FileAlreadyOpen, "serial port");
  // Only the two ports lead to a line; no other name is opened, let alone created as a file.
  if (!settings.isSerialPort)
    raiseError(err::DeviceUnavailable,
               "commPort " + portNameIn(portSpec) + " is not COM1: or COM2:");
  s.settings = settings;
  s.takePort();
  s.phase = State::Phase::Active;
}

bool SerialPort::isOpen() const {
  return state_->phase != State::Phase::Closed;
}

const PortSettings& SerialPort::settings() const {
  return state_->settings;
}

void SerialPort::sendSerialByte(uint8_t byte) {
  state_->sendByte(byte);
}

size_t SerialPort::receivedCount() {
  state_->service();
  return state_->receiveQueue.size();
}

uint8_t SerialPort::takeReceivedByte() {
  return state_->takeByte();
}

void SerialPort::closeSerialPort() {
  state_->close();
}

void SerialPort::suspendModem() {
  auto& s = *state_;
  if (s.phase != State::Phase::Active) return;
  try {
    s.drainOutput();
    s.device->setModemLines(true, false);
  } catch (const DoorError&) {
    // The external program gets the port whatever was left unsent.
  }
  s.device->handOver();
  s.receiveQueue = RingQueue(s.settings.receiveQueueSize);
  s.transmitQueue = RingQueue(s.settings.transmitQueueSize);
  s.hold = s.lineErrorPending = s.overflow = s.driverFull = false;
  s.phase = State::Phase::Suspended;
}

void SerialPort::resumeModem() {
  auto& s = *state_;
  try {
    if (s.phase == State::Phase::Suspended) {
      s.phase = State::Phase::Active;
      try {
        s.device->takeBack();
        s.programLine();
      } catch (...) {
        s.release(false);
        throw;
      }
    } else if (s.phase == State::Phase::Released) {
      s.takePort();
      s.phase = State::Phase::Active;
    }
  } catch (const DoorError&) {
    s.phase = State::Phase::Released;
  }
}

void SerialPort::giveUpWaitingWhen(std::function<bool()> condition) {
  state_->giveUp = std::move(condition);
}

SerialDevice* SerialPort::device() {
  return state_->device.get();
}

void SerialPort::addToWait(WaitFor& what, std::optional<Instant>& deadline) const {
  state_->addToWait(what, deadline);
}

void SerialPort::flushOutput() {
  state_->passOutputOn();
}

void SerialPort::service() {
  state_->service();
}

void SerialPort::discardInput() {
  auto& s = *state_;
  if (s.phase != State::Phase::Active) return;
  s.receiveQueue = RingQueue(s.settings.receiveQueueSize);
  s.arrivals.clear();
  s.lineErrorPending = s.overflow = false;
  s.device->discardInput();
}

bool SerialPort::outputQueued() const {
  const auto& s = *state_;
  return !s.transmitQueue.empty() ||
         (s.device && (s.device->holdsOutput() || s.device->unsentCount() > 0));
}

void raiseModemLines(SerialDevices& devices, std::string_view commPort) {
  if (auto port = portIndexOf(commPort)) devices.raiseModemLines(*port);
}

}  // namespace quorvine
