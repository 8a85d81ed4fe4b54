#include "Terminfo.h"

#include <curses.h>
#include <term.h>

#include <cctype>
#include <cstdlib>

namespace quorvine {

namespace {

constexpr const char* ansiClear = "\x1b[H\x1b[2J";
constexpr const char* ansiCursorVisible = "\x1b[?25h";
constexpr const char* ansiResetAttributes = "\x1b[0m";

struct KeyCapability {
  const char* name;
  int scanCode;
};

constexpr KeyCapability keyCapabilities[] = {
    {"kf1", 59},   {"kf2", 60},   {"kf3", 61},   {"kf4", 62},   {"kf5", 63},   {"kf6", 64},
    {"kf7", 65},   {"kf8", 66},   {"kf9", 67},   {"kf10", 68},  {"kf11", 133}, {"kf12", 134},
    {"kcuu1", 72}, {"kcud1", 80}, {"kcub1", 75}, {"kcuf1", 77}, {"khome", 71}, {"kend", 79},
    {"kpp", 73},   {"knp", 81},   {"kich1", 82}, {"kdch1", 83},
};

// A string capability of the loaded entry, or empty when it has none.
std::string capability(const char* name) {
  const char* value = tigetstr(name);
  if (value == nullptr || value == reinterpret_cast<const char*>(-1)) return {};
  return value;
}

}  // namespace

std::string withoutPadding(std::string_view text) {
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    if (text.substr(i, 2) == "$<") {
      size_t close = text.find('>', i + 2);
      bool isDelay = close != std::string_view::npos;
      for (size_t j = i + 2; isDelay && j < close; ++j) {
        const char c = text[j];
        isDelay = std::isdigit(static_cast<unsigned char>(c)) || c == '.' || c == '*' || c == '/';
      }
      if (isDelay) {
        i = close + 1;
        continue;
      }
    }
    out += text[i++];
  }
  return out;
}

TerminalStrings plainTerminal() {
  TerminalStrings strings;
  strings.clear = "\r\n";
  strings.plain = true;
  return strings;
}

TerminalStrings loadTerminalStrings(const char* terminalType, int fd) {
  const char* type = terminalType != nullptr ? terminalType : std::getenv("TERM");
  if (type == nullptr || *type == '\0' || std::string_view(type) == "dumb") return plainTerminal();
  TerminalStrings strings{ansiClear, "", ansiCursorVisible, ansiResetAttributes, {}};
  int status = 0;
  TERMINAL* previous = cur_term;
  if (setupterm(type, fd, &status) != OK) {
    set_curterm(previous);
    return plainTerminal();
  }
  TERMINAL* loaded = cur_term;
  if (capability("clear").empty() && capability("cup").empty()) {
    set_curterm(previous);
    del_curterm(loaded);
    return plainTerminal();
  }
  if (auto clear = withoutPadding(capability("clear")); !clear.empty()) strings.clear = clear;
  strings.cursorAddress = capability("cup");
  if (auto visible = withoutPadding(capability("cnorm")); !visible.empty()) {
    strings.cursorVisible = visible;
  }
  if (auto reset = withoutPadding(capability("sgr0")); !reset.empty()) {
    strings.resetAttributes = reset;
  }
  for (const auto& [name, scanCode] : keyCapabilities) {
    if (auto bytes = capability(name); !bytes.empty()) strings.keys.push_back({bytes, scanCode});
  }
  // Everything needed has been copied; the entry itself is not kept.
  set_curterm(previous);
  del_curterm(loaded);
  return strings;
}

std::string cursorMoveString(const TerminalStrings& strings, int row, int column) {
  if (strings.plain) return {};
  if (!strings.cursorAddress.empty()) {
    // terminfo counts from 0; the door counts from 1.
    if (const char* moved = tiparm(strings.cursorAddress.c_str(), row - 1, column - 1)) {
      return withoutPadding(moved);
    }
  }
  return "\x1b[" + std::to_string(row) + ";" + std::to_string(column) + "H";
}

}  // namespace quorvine
