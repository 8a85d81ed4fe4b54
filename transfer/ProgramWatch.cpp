#include "ProgramWatch.h"

#include <string>

#include "channels/Channels.h"
#include "channels/ScreenLines.h"
#include "channels/SerialPort.h"
#include "include/ErrorNumbers.h"
#include "platform/Platform.h"

namespace quorvine {

namespace {

constexpr auto kStatusInterval = std::chrono::seconds(1);

}  // namespace

ProgramWatch::ProgramWatch(Door& door, Kind kind)
    : door_(door),
      kind_(kind),
      showProgress_(kind == Kind::restore && door.platform.processes.progressShown()) {}

int ProgramWatch::lineHandle() {
  const SerialDevice* device = door_.channels.serialPort().device();
  return device != nullptr ? device->pollHandle() : -1;
}

int ProgramWatch::keyboardHandle() {
  // During the transfer the console is the driver's; the hot key waits for the prompt.
  return kind_ == Kind::restore ? door_.platform.console.pollHandle() : -1;
}

void ProgramWatch::progress(std::string_view bytes) {
  lines_.feed(bytes);
  if (auto newest = lines_.take()) unshown_ = newest;
}

bool ProgramWatch::callerGone() {
  if (door_.channels.callerHasGone()) return true;
  SerialPort& port = door_.channels.serialPort();
  SerialDevice* device = port.device();
  const uint16_t carrierTimeout = port.settings().cdTimeout;
  if (device == nullptr || carrierTimeout == 0) return false;
  // The carrier as the port watches it: off for longer than its time-out.
  if (device->modemLines().dcd) {
    carrierOffSince_.reset();
    return false;
  }
  const Instant now = door_.platform.clock.now();
  if (!carrierOffSince_) carrierOffSince_ = now;
  return now - *carrierOffSince_ >= std::chrono::milliseconds(carrierTimeout);
}

bool ProgramWatch::endNow() {
  if (cut_ != ProgramCut::none) return true;
  try {
    // The line first: a hang-up of the door's controlling terminal also brings SIGHUP.
    if (callerGone())
      cut_ = ProgramCut::hangUp;
    else if (door_.platform.signals.terminationRequested())
      cut_ = ProgramCut::termination;
    else if (kind_ == Kind::restore && door_.flow.hotKeyNoted())
      cut_ = ProgramCut::hotKey;
    else if (showProgress_)
      showNewest();
  } catch (const DoorError&) {
    // The status line could not reach the caller: the line has gone.
    cut_ = ProgramCut::hangUp;
  }
  return cut_ != ProgramCut::none;
}

void ProgramWatch::showNewest() {
  SerialPort& port = door_.channels.serialPort();
  port.service();
  if (!unshown_) return;
  const Instant now = door_.platform.clock.now();
  if (lastShown_ && now - *lastShown_ < kStatusInterval) return;
  // A caller who does not read gets no more until the last line has left: nothing waits.
  if (port.outputQueued()) return;
  const std::string text = standingText(*unshown_);
  unshown_.reset();
  lastShown_ = now;
  writeStatus(text);
}

void ProgramWatch::writeStatus(std::string_view text) {
  // Blanks over what a longer line before it left, then back to its end.
  std::string line = "\r" + std::string(text);
  if (text.size() < shownWidth_) {
    line += std::string(shownWidth_ - text.size(), ' ');
    line += "\r" + std::string(text);
  }
  Channels& channels = door_.channels;
  for (Channel channel : kCallerChannels)
    if (channels.isOpen(channel)) channels.putText(channel, line);
  shownWidth_ = text.size();
  door_.channels.serialPort().flushOutput();
  door_.platform.console.flushOutput();
}

void ProgramWatch::clearStatus() {
  if (shownWidth_ == 0) return;
  const std::string blank = "\r" + std::string(shownWidth_, ' ') + "\r";
  shownWidth_ = 0;
  Channels& channels = door_.channels;
  for (Channel channel : kCallerChannels)
    if (channels.isOpen(channel)) channels.putText(channel, blank);
}

}  // namespace quorvine
