#pragma once
// A console that records what the door shows and delivers what a test types. Display
// operations appear in `screen` as markers, so one transcript shows text and cursor moves in
// order: "<clear>", "<cursor 20,5>", "<show-cursor>".

#include <string>

#include "include/ErrorNumbers.h"
#include "platform/Console.h"

namespace quorvine::testing {

class FakeConsole : public Console {
 public:
  bool present() const override { return isPresent; }
  void write(std::string_view bytes) override {
    if (failWrites) raiseError(err::DeviceIoError, "fake console write");
    if (!isPresent) return;
    written.append(bytes);
    screen.append(bytes);
  }
  void clearDisplay() override { screen += "<clear>"; }
  void placeCursor(int row, int column) override {
    screen += "<cursor " + std::to_string(row) + "," + std::to_string(column) + ">";
  }
  void showCursor() override { screen += "<show-cursor>"; }
  std::string readInput() override {
    std::string out;
    out.swap(typed);
    return out;
  }
  std::vector<KeySequence> keySequences() const override {
    return {{"\x1b[21~", 68}, {"\x1b[A", 72}, {"\x1b[B", 80}, {"\x1bOP", 59}};
  }
  void suspend() override {
    ++suspensions;
    suspended = true;
  }
  void resume() override { suspended = false; }
  int pollHandle() const override { return -1; }

  void type(std::string_view bytes) { typed.append(bytes); }

  bool isPresent = true;
  bool failWrites = false;
  bool suspended = false;
  int suspensions = 0;
  std::string typed;    // bytes not yet read by the door
  std::string written;  // every byte written, nothing else
  std::string screen;   // written bytes and display operations, in order
};

}  // namespace quorvine::testing
