#include "Terminfo.h"

#include <curses.h>
#include <dlfcn.h>
#include <term.h>

#include <cctype>
#include <cstdlib>

namespace quorvine {

namespace {

// libtinfo is loaded when a terminal is first looked up, not by the dynamic loader at every
// start: the caller's screens need none of it, and a dumb or unset $TERM never loads it.
// The declarations come from its headers; only the addresses are found at run time.
struct Tinfo {
  decltype(&::setupterm) setupterm = nullptr;
  decltype(&::tigetstr) tigetstr = nullptr;
  decltype(&::tiparm) tiparm = nullptr;
  decltype(&::set_curterm) setCurterm = nullptr;
  decltype(&::del_curterm) delCurterm = nullptr;
  TERMINAL** curTerm = nullptr;
};

template <typename Function>
bool find(void* library, const char* name, Function& function) {
  function = reinterpret_cast<Function>(dlsym(library, name));
  return function != nullptr;
}

// The library's entry points, or null when it cannot be loaded: every terminal is then plain.
const Tinfo* tinfo() {
  static const Tinfo* const loaded = []() -> const Tinfo* {
    void* library = dlopen(QUORVINE_TINFO_SONAME, RTLD_LAZY | RTLD_LOCAL);
    if (library == nullptr) return nullptr;
    static Tinfo entries;
    if (!find(library, "setupterm", entries.setupterm) ||
        !find(library, "tigetstr", entries.tigetstr) || !find(library, "tiparm", entries.tiparm) ||
        !find(library, "set_curterm", entries.setCurterm) ||
        !find(library, "del_curterm", entries.delCurterm) ||
        !find(library, "cur_term", entries.curTerm)) {
      dlclose(library);
      return nullptr;
    }
    return &entries;
  }();
  return loaded;
}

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
std::string capability(const Tinfo& library, const char* name) {
  const char* value = library.tigetstr(name);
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
      // Only digits, '.', '*' and '/' before the '>' make a delay: "$<5/>" vanishes, while "$<a>"
      // stays as text.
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
  const Tinfo* library = tinfo();
  if (library == nullptr) return plainTerminal();
  auto stringOf = [library](const char* name) { return capability(*library, name); };
  TerminalStrings strings{ansiClear, "", ansiCursorVisible, ansiResetAttributes, {}};
  int status = 0;
  TERMINAL* previous = *library->curTerm;
  if (library->setupterm(type, fd, &status) != OK) {
    library->setCurterm(previous);
    return plainTerminal();
  }
  TERMINAL* loaded = *library->curTerm;
  if (stringOf("clear").empty() && stringOf("cup").empty()) {
    library->setCurterm(previous);
    library->delCurterm(loaded);
    return plainTerminal();
  }
  if (auto clear = withoutPadding(stringOf("clear")); !clear.empty()) strings.clear = clear;
  strings.cursorAddress = stringOf("cup");
  if (auto visible = withoutPadding(stringOf("cnorm")); !visible.empty()) {
    strings.cursorVisible = visible;
  }
  if (auto reset = withoutPadding(stringOf("sgr0")); !reset.empty()) {
    strings.resetAttributes = reset;
  }
  for (const auto& [name, scanCode] : keyCapabilities) {
    if (auto bytes = stringOf(name); !bytes.empty()) strings.keys.push_back({bytes, scanCode});
  }
  // Everything needed has been copied; the entry itself is not kept.
  library->setCurterm(previous);
  library->delCurterm(loaded);
  return strings;
}

std::string cursorMoveString(const TerminalStrings& strings, int row, int column) {
  if (strings.plain) return {};
  if (!strings.cursorAddress.empty()) {
    // terminfo counts from 0; the door counts from 1.
    const Tinfo* library = tinfo();
    const char* moved =
        library ? library->tiparm(strings.cursorAddress.c_str(), row - 1, column - 1) : nullptr;
    if (moved != nullptr) {
      return withoutPadding(moved);
    }
  }
  return "\x1b[" + std::to_string(row) + ";" + std::to_string(column) + "H";
}

}  // namespace quorvine
