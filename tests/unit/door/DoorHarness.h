#pragma once
// Runs the whole door on the fakes: a control file, a WILDCAT caller file, keys and line
// changes scheduled on the fake clock, and the transcript of both sides read back.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "door/RunDoor.h"
#include "include/ProcessEnded.h"
#include "tests/fakes/FakePlatform.h"
#include "tests/support/ControlFields.h"

namespace quorvine::testing {

using namespace std::chrono_literals;

inline const std::string kF10 = "\x1b[21~";
inline const std::string kCursorUp = "\x1b[A";  // key text: zero byte, scan code 72 ("H")
inline const std::string kStamp = "05 Mar 92  14:03:27";

// The control file's fields as the whole-door tests lay them out.
struct ControlFields : testsupport::ControlFields {
  ControlFields() {
    bbsName = "Test BBS";
    logDir = "LOGS\\";
    downloadDir = "DL\\";
    callerDataPath = "BBS\\CALLER.TXT";
  }
};

// A WILDCAT caller file: the name on line 1, COLOR on line 6 for ANSI, the speed on line 31.
inline std::string wildcatCaller(const std::string& name, bool ansi, const std::string& speed) {
  std::vector<std::string> lines(31, "x");
  lines[0] = name;
  lines[5] = ansi ? "COLOR" : "MONO";
  lines[30] = speed;
  std::string out;
  for (const auto& line : lines) out += line + "\r\n";
  return out;
}

inline bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}
inline size_t count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}
inline bool startsWith(const std::string& text, const std::string& head) {
  return text.compare(0, head.size(), head) == 0;
}
inline bool endsWith(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() &&
         text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

inline const std::string kLogGroup =
    "-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=\r\n"
    "\r\n@#" +
    kStamp + "  Caller JOHN DOE\r\n# " + kStamp + "  calling at 2400 baud.\r\n";

// One scheduled happening, `delay` after the previous one (after the start for the first).
struct Step {
  Instant delay;
  std::function<void()> action;
};

class DoorHarness : public ::testing::Test {
 public:
  DoorHarness() {
    fp.files.directories = {"LOGS", "DL", "BBS"};
    installControl(ControlFields{});
    fp.files.files["BBS\\CALLER.TXT"] = wildcatCaller("JOHN DOE", false, "2400");
  }

  void installControl(const ControlFields& fields) {
    fields_ = fields;
    fp.files.files["QUORVINE.CTL"] = fields.record();
  }
  void useAnsiCaller() {
    fp.files.files["BBS\\CALLER.TXT"] = wildcatCaller("JOHN DOE", true, "2400");
  }

  FakeLine& line() { return *fp.serial.com[1]; }

  // Steps that type on the local keyboard or arrive from the modem.
  Step local(std::string bytes, Instant delay = 1s) {
    return {delay, [this, bytes] { fp.console.type(bytes); }};
  }
  Step modem(std::string bytes, Instant delay = 1s) {
    return {delay, [this, bytes] { line().receive(bytes); }};
  }
  Step act(std::function<void()> action, Instant delay = 1s) { return {delay, std::move(action)}; }
  // Each character of `text` typed locally as its own key, one second apart.
  std::vector<Step> typed(const std::string& text, Instant delay = 1s) {
    std::vector<Step> out;
    for (char c : text) out.push_back(local(std::string(1, c), delay));
    return out;
  }

  void script(std::vector<Step> steps) {
    for (auto& step : steps) steps_.push_back(std::move(step));
  }
  void script(std::initializer_list<std::vector<Step>> groups) {
    for (const auto& group : groups) script(group);
  }

  // Runs the door to its end; true when it ended through the process's end with status 0.
  void run() {
    scheduleFrom(0);
    try {
      runDoor(fp.platform);
    } catch (const ProcessEnded& end) {
      ended = true;
      status = end.status;
    }
  }

  std::string logText() {
    auto it = fp.files.files.find("LOGS\\quorvine.log");
    return it == fp.files.files.end() ? std::string() : it->second;
  }
  const std::string& screen() { return fp.console.screen; }
  const std::string& sent() { return line().sent; }

  FakePlatform fp;
  bool ended = false;
  int status = -1;

 private:
  void scheduleFrom(size_t index) {
    if (index >= steps_.size()) return;
    fp.waiter.after(steps_[index].delay, [this, index] {
      steps_[index].action();
      scheduleFrom(index + 1);
    });
  }

  ControlFields fields_;
  std::vector<Step> steps_;
};

// What one channel should have received, built from the screen tables with the channels'
// column rule: bytes of 32 or more count, a carriage return resets; on the modem a backspace
// takes one back. Caller text shows its control bytes as stand-ins on the local screen.
struct ExpectedChannel {
  explicit ExpectedChannel(bool isModem) : modem(isModem) {}

  void text(std::string_view s) {
    for (char c : s) emit(std::string(1, c), c);
  }
  void callerText(std::string_view s) {
    for (char c : s) {
      auto byte = static_cast<unsigned char>(c);
      bool control = (byte < 32 && byte != 13 && byte != 10 && byte != 8) || byte == 127;
      if (modem || !control)
        emit(std::string(1, c), c);
      else
        emit(byte == 127 ? "^?" : std::string{'^', static_cast<char>(byte + 64)}, c);
    }
  }
  void items(std::initializer_list<std::string_view> list) {
    for (auto item : list) text(item);
  }
  void end() { text(modem ? "\r" : "\r\n"); }
  void tab(int n) {
    int target = n - 1;
    if (column > target) end();
    while (column < target) text(" ");
  }
  void lineAt(int n, std::initializer_list<std::string_view> list) {
    tab(n);
    items(list);
    end();
  }
  void promptAt(int n, std::initializer_list<std::string_view> list) {
    tab(n);
    items(list);
  }

  bool modem;
  std::string bytes;
  int column = 0;

 private:
  void emit(const std::string& shown, char raw) {
    bytes += shown;
    auto byte = static_cast<unsigned char>(raw);
    if (byte == 13)
      column = 0;
    else if (byte >= 32)
      column = (column + 1) % 256;
    else if (modem && byte == 8 && column > 0)
      --column;
  }
};

}  // namespace quorvine::testing
