#include "KeyDecoder.h"

#include <algorithm>
#include <array>
#include <cstdint>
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
// rxvt: Shift+cursor as lower-case CSI finals, Ctrl+cursor as lower-case SS3 finals.
constexpr FinalLetter rxvtCursorLetters[] = {
    {'a', scan::up}, {'b', scan::down}, {'c', scan::right}, {'d', scan::left}};
// The Linux console's F1 to F5: ESC [ [ A to E.
constexpr FinalLetter linuxFunctionLetters[] = {
    {'A', scan::f1}, {'B', scan::f2}, {'C', scan::f3}, {'D', scan::f4}, {'E', scan::f5}};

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

// The bytes of one built-in sequence, built while the program is compiled.
struct Sequence {
  static constexpr std::size_t capacity = 12;
  char bytes[capacity] = {};
  std::uint8_t length = 0;

  constexpr void put(char c) { bytes[length++] = c; }  // too long: no constant, no build
  constexpr void put(const char* text) {
    while (*text) put(*text++);
  }
  constexpr void put(int number) {
    if (number >= 10) put(number / 10);
    put(static_cast<char>('0' + number % 10));
  }
  constexpr std::string_view view() const { return {bytes, length}; }
};

template <typename... Parts>
constexpr Sequence escapeSequence(Parts... parts) {
  Sequence sequence;
  sequence.put(escape);
  (sequence.put(parts), ...);
  return sequence;
}

// Calls emit(sequence, scanCode) for every built-in form, in the order in which the first of
// two equal sequences wins.
template <typename Emit>
constexpr void forEachBuiltInKey(Emit emit) {
  for (const auto& [letter, code] : cursorLetters) {
    emit(escapeSequence('[', letter), code);
    emit(escapeSequence('O', letter), code);  // application cursor mode
    for (int m = firstModifier; m <= lastModifier; ++m) {
      emit(escapeSequence("[1;", m, letter), code);
      emit(escapeSequence('O', m, letter), code);
    }
  }
  for (const auto& [letter, code] : functionLetters) {
    emit(escapeSequence('O', letter), code);
    for (int m = firstModifier; m <= lastModifier; ++m) {
      emit(escapeSequence("[1;", m, letter), code);
      emit(escapeSequence('O', m, letter), code);
    }
  }
  for (const auto& [letter, code] : rxvtCursorLetters) {
    emit(escapeSequence('[', letter), code);
    emit(escapeSequence('O', letter), code);
  }
  for (const auto& [letter, code] : linuxFunctionLetters) emit(escapeSequence("[[", letter), code);
  for (const auto& [number, code] : tildeKeys) {
    emit(escapeSequence('[', number, '~'), code);
    for (int m = firstModifier; m <= lastModifier; ++m)
      emit(escapeSequence('[', number, ';', m, '~'), code);
    // rxvt marks Ctrl, Shift and Ctrl+Shift by the final byte.
    emit(escapeSequence('[', number, '^'), code);
    emit(escapeSequence('[', number, '$'), code);
    emit(escapeSequence('[', number, '@'), code);
  }
}

struct BuiltInKey {
  Sequence sequence;
  std::uint8_t scanCode = 0;
  std::uint16_t order = 0;  // of two equal sequences the earlier one wins
  // The bytes zero-filled to 16 and read as two big-endian numbers: with no zero byte in a
  // sequence these compare as the bytes do, and cheaply enough for the compiler to sort.
  std::uint64_t high = 0, low = 0;
};

constexpr BuiltInKey builtInKey(const Sequence& sequence, int scanCode, std::size_t order) {
  static_assert(Sequence::capacity <= 16);
  BuiltInKey key{sequence, static_cast<std::uint8_t>(scanCode), static_cast<std::uint16_t>(order)};
  for (std::size_t i = 0; i < 16; ++i) {
    const std::uint64_t byte =
        i < sequence.length ? static_cast<unsigned char>(sequence.bytes[i]) : 0;
    (i < 8 ? key.high : key.low) |= byte << (8 * (7 - i % 8));
  }
  return key;
}

constexpr std::size_t countBuiltInKeys() {
  std::size_t count = 0;
  forEachBuiltInKey([&count](const Sequence&, int) { ++count; });
  return count;
}

// Every built-in form and its Alt form (a leading ESC: Alt+F10 must still be the hot key),
// sorted by bytes, of equal ones the earlier first: looked up by binary search, and nothing
// of it is built when the program starts.
constexpr auto builtInTable = [] {
  std::array<BuiltInKey, 2 * countBuiltInKeys()> table{};
  std::size_t next = 0;
  forEachBuiltInKey([&](const Sequence& sequence, int scanCode) {
    Sequence withAlt;
    withAlt.put(escape);
    for (char c : sequence.view()) withAlt.put(c);
    for (const Sequence& form : {sequence, withAlt}) {
      table[next] = builtInKey(form, scanCode, next);
      ++next;
    }
  });
  std::sort(table.begin(), table.end(), [](const BuiltInKey& a, const BuiltInKey& b) {
    if (a.high != b.high) return a.high < b.high;
    if (a.low != b.low) return a.low < b.low;
    return a.order < b.order;
  });
  return table;
}();

constexpr std::string_view bytesOf(const BuiltInKey& key) {
  return key.sequence.view();
}
std::string_view bytesOf(const auto& terminalKey) {
  return terminalKey.bytes;
}

// The first key of a sorted table whose bytes are not less than `bytes`.
template <typename Table>
auto firstNotBefore(const Table& table, std::string_view bytes) {
  return std::lower_bound(table.begin(), table.end(), bytes,
                          [](const auto& key, std::string_view b) { return bytesOf(key) < b; });
}

template <typename Table>
std::optional<int> findIn(const Table& table, std::string_view bytes) {
  const auto at = firstNotBefore(table, bytes);
  if (at == table.end() || bytesOf(*at) != bytes) return std::nullopt;
  return at->scanCode;
}

// Whether a longer key starts with `bytes`: in a sorted table it follows `bytes` and its
// equals directly.
template <typename Table>
bool hasLongerKey(const Table& table, std::string_view bytes) {
  auto at = firstNotBefore(table, bytes);
  while (at != table.end() && bytesOf(*at) == bytes) ++at;
  return at != table.end() && bytesOf(*at).starts_with(bytes);
}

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
  forEachBuiltInKey([&keys](const Sequence& sequence, int scanCode) {
    keys.push_back({std::string(sequence.view()), scanCode});
  });
  return keys;
}

void KeyDecoder::learn(const KeySequence& key) {
  auto add = [this](std::string bytes, int scanCode) {
    // Only escape sequences are decoded; a key that sends a single byte (a terminal whose
    // Left sends 8, say) keeps that byte's meaning, so Backspace stays Backspace.
    if (bytes.size() < 2 || bytes[0] != escape || scanCode < 1 || scanCode > 255) return;
    // After its equals: the first learnt stays the one found.
    const auto at = std::upper_bound(
        terminal_.begin(), terminal_.end(), bytes,
        [](const std::string& b, const TerminalKey& known) { return b < known.bytes; });
    terminal_.insert(at, {std::move(bytes), scanCode});
  };
  add(key.bytes, key.scanCode);
  // Terminals that send Alt as a leading ESC: Alt+F10 must still be the hot key.
  if (key.bytes.rfind("\x1b\x1b", 0) != 0) add("\x1b" + key.bytes, key.scanCode);
}

KeyDecoder::KeyDecoder(const std::vector<KeySequence>& terminalKeys) {
  terminal_.reserve(2 * terminalKeys.size());
  for (const auto& key : terminalKeys) learn(key);
}

bool KeyDecoder::isProperPrefix(std::string_view bytes) const {
  return hasLongerKey(terminal_, bytes) || hasLongerKey(builtInTable, bytes);
}

std::optional<int> KeyDecoder::scanCodeOf(std::string_view bytes) const {
  if (auto known = findIn(terminal_, bytes)) return known;
  return findIn(builtInTable, bytes);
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
