/*
 * Reads the simulator's state file into a map and rewrites it whole through a temporary file.
 */
#include "tests/e2e/ModemLines.h"

#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "tests/e2e/Harness.h"

namespace e2e {

std::map<std::string, int> readModemLines(const std::string& stateFile) {
  std::map<std::string, int> lines;
  std::istringstream words(readFile(stateFile));
  for (std::string word; words >> word;) {
    auto equals = word.find('=');
    // Words without an equals sign are skipped; a value that is not a number makes stoi throw.
    if (equals != std::string::npos)
      lines[word.substr(0, equals)] = std::stoi(word.substr(equals + 1));
  }
  return lines;
}

void setModemLines(const std::string& stateFile, int cts, int dsr, int dcd) {
  auto old = readModemLines(stateFile);
  std::string temporary = stateFile + ".new";
  {
    std::ofstream out(temporary, std::ios::trunc);
    // A name missing from the old file reads as 0.
    out << "cts=" << cts << " dsr=" << dsr << " dcd=" << dcd << " dtr=" << old["dtr"]
        << " rts=" << old["rts"] << "\n";
  }
  // The block above closes the stream first, so the complete text is in place before the rename.
  if (std::rename(temporary.c_str(), stateFile.c_str()) != 0)
    throw std::runtime_error("cannot replace " + stateFile);
}

}  // namespace e2e
