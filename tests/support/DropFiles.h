#pragma once
// Caller-data files as BBSes write them, for the readers' unit tests and the end-to-end calls
// alike: the lines of each format, joined with the line end a BBS uses.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace dropfiles {

// The lines, each followed by `lineEnd`: CR LF from DOS BBSes, LF from Linux ones.
inline std::string textFile(const std::vector<std::string>& lines,
                            std::string_view lineEnd = "\r\n") {
  std::string out;
  for (const auto& line : lines) out += line + std::string(lineEnd);
  return out;
}

// DOOR.SYS for COM2: as BBSes write it: the 52-line form, or its first 31 lines in the older
// form (`count` lines in all, the ones past 52 empty). The readers take the name from line 10,
// the speed from line 2 and the graphics mode from line 20.
inline std::vector<std::string> doorSysLines(const std::string& name, const std::string& speed,
                                             const std::string& graphics, size_t count = 52) {
  std::vector<std::string> lines = {"COM2:",
                                    speed,
                                    "8",
                                    "1",
                                    speed,
                                    "Y",
                                    "N",
                                    "Y",
                                    "Y",
                                    name,
                                    "Springfield, USA",
                                    "555-555-1212",
                                    "555-555-1212",
                                    "",
                                    "60",
                                    "23",
                                    "12-21-26",
                                    "3600",
                                    "60",
                                    graphics,
                                    "24",
                                    "N",
                                    "",
                                    "",
                                    "01-01-99",
                                    "7",
                                    "Z",
                                    "0",
                                    "4",
                                    "120",
                                    "9999",
                                    "01-01-70",
                                    "/sbbs/data/",
                                    "/sbbs/data/",
                                    "Sysop",
                                    "Johnny",
                                    "none",
                                    "Y",
                                    "N",
                                    "Y",
                                    "7",
                                    "0",
                                    "12-20-26",
                                    "13:45",
                                    "12:01",
                                    "32768",
                                    "0",
                                    "0",
                                    "0",
                                    "",
                                    "0",
                                    "0"};
  lines.resize(count, "");
  return lines;
}

// DOOR32.SYS: the line type (0 local, 1 serial, 2 telnet) and the descriptor of the caller's
// line, the speed, the caller's name and the emulation (1 to 4 understand ANSI).
inline std::vector<std::string> door32Lines(const std::string& lineType,
                                            const std::string& descriptor, const std::string& speed,
                                            const std::string& emulation,
                                            const std::string& name = "John Smith") {
  return {lineType, descriptor, speed, "Synchronet 3.20", "7", name,
          "Johnny", "60",       "45",  emulation,         "1"};
}

// The OPUS caller record: the name in its 36 bytes padded with `filler` (OPUS itself pads with
// zero bytes), the screen-mode word at 146 and the speed word at 1024, both little-endian; cut
// or zero-filled to `size` bytes.
inline std::string opusRecord(std::string name, int screenWord, int speedWord, size_t size = 1083,
                              char filler = ' ') {
  std::string record(1083, '\0');
  name.resize(36, filler);
  record.replace(0, 36, name);
  auto putWord = [&](size_t offset, int value) {
    auto word = static_cast<uint16_t>(value);
    record[offset] = static_cast<char>(word & 0xff);
    record[offset + 1] = static_cast<char>(word >> 8);
  };
  putWord(146, screenWord);
  putWord(1024, speedWord);
  record.resize(size);
  return record;
}

}  // namespace dropfiles
