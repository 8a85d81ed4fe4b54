#include "KeyDecoder.h"

#include <utility>

namespace quorvine {

namespace {

constexpr char escape = '\x1b';

namespace scan {
constexpr int f1 = 59, f2 = 60, f3 = 61, f4 = 62, f5 = 63, f6 = 64, f7 = 65, f8 = 66, f9 = 67;
constexpr int f10 = hotKeyScanCode, f11 = 133, f12 = 134;
constexpr int home = 71, up = 72, pageUp = 73, left = 75, right = 77, end = 79, down = 80,
              pageDown = 81, insert = 82, del = 83;
}  // namespace scan

// xterm encodes Shift, Alt, Ctrl and Meta in one parameter, 1 plus a bit for each.
constexpr int firstModifier = 2, lastModifier = 16;

struct FinalLetter {
  char letter;
  int scanCode;
};

constexpr FinalLetter cursorLetters[] = {
    {'A', scan::up},   {'B', scan::down}, {'C', scan::right},
    {'D', scan::left}, {'H', scan::home}, {'F', scan::end},
};
constexpr FinalLetter functionLetters[] = {
    {'P', scan::f1}, {'Q', scan::f2}, {'R', scan::f3}, {'S', scan::f4}};

struct TildeKey {
  int number;
  int scanCode;
};

// ESC [ number ~. 25 to 34 are what the Linux console and rxvt send for Shift+F3 to Shift+F10
// (their Shift+F1 and Shift+F2 share 23 and 24 with xterm's F11 and F12, which win).
constexpr TildeKey tildeKeys[] = {
    {1, scan::home},     {2, scan::insert}, {3, scan::del},  {4, scan::end},  {5, scan::pageUp},
    {6, scan::pageDown}, {7, scan::home},   {8, scan::end},  {11, scan::f1},  {12, scan::f2},
    {13, scan::f3},      {14, scan::f4},    {15, scan::f5},  {17, scan::f6},  {18, scan::f7},
    {19, scan::f8},      {20, scan::f9},    {21, scan::f10}, {23, scan::f11}, {24, scan::f12},
    {25, scan::f3},      {26, scan::f4},    {28, scan::f5},  {29, scan::f6},  {31, scan::f7},
    {32, scan::f8},      {33, scan::f9},    {34, scan::f10},
};

std::string keyText(int scanCode) {
  return std::string{'\0', static_cast<char>(scanCode)};
}

DecodedKey ordinaryKey(char byte) {
  // Terminals send Backspace as 127; the door expects the PC's 8.
  if (byte == '\x7f') return {"\x08"};
  return {std::string(1, byte)};
}

}  // namespace

std::vector<KeySequence> builtInKeySequences() {
  std::vector<KeySequence> keys;
  auto add = [&keys](std::string bytes, int scanCode) {
    keys.push_back({"\x1b" + std::move(bytes), scanCode});
  };
  for (const auto& [letter, code] : cursorLetters) {
    add(std::string("[") + letter, code);
    add(std::string("O") + letter, code);  // application cursor mode
    for (int m = firstModifier; m <= lastModifier; ++m) {
      add("[1;" + std::to_string(m) + letter, code);
      add("O" + std::to_string(m) + letter, code);
    }
  }
  for (const auto& [letter, code] : functionLetters) {
    add(std::string("O") + letter, code);
    for (int m = firstModifier; m <= lastModifier; ++m) {
      add("[1;" + std::to_string(m) + letter, code);
      add("O" + std::to_string(m) + letter, code);
    }
  }
  // rxvt: Shift+cursor as lower-case CSI finals, Ctrl+cursor as lower-case SS3 finals.
  constexpr FinalLetter rxvtCursor[] = {
      {'a', scan::up}, {'b', scan::down}, {'c', scan::right}, {'d', scan::left}};
  for (const auto& [letter, code] : rxvtCursor) {
    add(std::string("[") + letter, code);
    add(std::string("O") + letter, code);
  }
  // The Linux console's F1 to F5.
  const std::string linuxFinals = "ABCDE";
  for (size_t i = 0; i < linuxFinals.size(); ++i) {
    add(std::string("[[") + linuxFinals[i], scan::f1 + static_cast<int>(i));
  }
  for (const auto& [number, code] : tildeKeys) {
    const std::string n = "[" + std::to_string(number);
    add(n + "~", code);
    for (int m = firstModifier; m <= lastModifier; ++m)
      add(n + ";" + std::to_string(m) + "~", code);
    // rxvt marks Ctrl, Shift and Ctrl+Shift by the final byte.
    add(n + "^", code);
    add(n + "$", code);
    add(n + "@", code);
  }
  return keys;
}

void KeyDecoder::KeyTable::learn(const KeySequence& key) {
  auto add = [this](const std::string& bytes, int scanCode) {
    // Only escape sequences are decoded; a key that sends a single byte (a terminal whose
    // Left sends 8, say) keeps that byte's meaning, so Backspace stays Backspace.
    if (bytes.size() < 2 || bytes[0] != escape || scanCode < 1 || scanCode > 255) return;
    if (!sequences.emplace(bytes, scanCode).second) return;
    for (size_t length = 1; length < bytes.size(); ++length) {
      properPrefixes.insert(bytes.substr(0, length));
    }
  };
  add(key.bytes, key.scanCode);
  // Terminals that send Alt as a leading ESC: Alt+F10 must still be the hot key.
  if (key.bytes.rfind("\x1b\x1b", 0) != 0) add("\x1b" + key.bytes, key.scanCode);
}

const KeyDecoder::KeyTable& KeyDecoder::builtInTable() {
  static const KeyTable table = [] {
    KeyTable built;
    for (const auto& key : builtInKeySequences()) built.learn(key);
    return built;
  }();
  return table;
}

KeyDecoder::KeyDecoder(const std::vector<KeySequence>& terminalKeys) {
  for (const auto& key : terminalKeys) terminal_.learn(key);
}

bool KeyDecoder::isProperPrefix(std::string_view bytes) const {
  return terminal_.properPrefixes.contains(bytes) || builtInTable().properPrefixes.contains(bytes);
}

std::optional<int> KeyDecoder::scanCodeOf(std::string_view bytes) const {
  for (const KeyTable* table : {&terminal_, &builtInTable()}) {
    if (auto known = table->sequences.find(bytes); known != table->sequences.end()) {
      return known->second;
    }
  }
  return std::nullopt;
}

void KeyDecoder::feed(std::string_view bytes, Instant arrived, std::vector<DecodedKey>& out) {
  for (char byte : bytes) {
    settle(arrived, out);
    take(byte, arrived, out);
  }
}

void KeyDecoder::settle(Instant now, std::vector<DecodedKey>& out) {
  // Each pass shortens what is held, so this ends.
  while (!held_.empty() && heldTimes_.front() + escapeWait <= now) resolve(true, out);
}

std::optional<Instant> KeyDecoder::deadline() const {
  if (held_.empty()) return std::nullopt;
  return heldTimes_.front() + escapeWait;
}

void KeyDecoder::take(char byte, Instant arrived, std::vector<DecodedKey>& out) {
  if (held_.empty() && byte != escape) {
    out.push_back(ordinaryKey(byte));
    return;
  }
  held_ += byte;
  heldTimes_.push_back(arrived);
  resolve(false, out);
}

void KeyDecoder::resolve(bool waitEnded, std::vector<DecodedKey>& out) {
  if (!waitEnded && isProperPrefix(held_)) return;

  // The longest known key at the front of what is held; without one, the ESC alone is Esc.
  size_t used = 1;
  DecodedKey key{"\x1b"};
  for (size_t length = held_.size(); length >= 2; --length) {
    if (auto scanCode = scanCodeOf(std::string_view(held_).substr(0, length))) {
      used = length;
      key = {keyText(*scanCode), *scanCode == hotKeyScanCode};
      break;
    }
  }
  out.push_back(std::move(key));

  // What followed is decoded afresh, with the times it arrived, so nothing typed is lost.
  std::string rest = held_.substr(used);
  std::vector<Instant> restTimes(heldTimes_.begin() + static_cast<std::ptrdiff_t>(used),
                                 heldTimes_.end());
  held_.clear();
  heldTimes_.clear();
  for (size_t i = 0; i < rest.size(); ++i) take(rest[i], restTimes[i], out);
}

}  // namespace quorvine
