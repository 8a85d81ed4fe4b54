#pragma once
// The restore and transfer screens as each side should receive them, built from their items
// so a test states the layout once for the console (CR LF) and the modem (CR).

#include <string>

#include "include/ColourSet.h"

namespace quorvine::testing {

inline std::string blanks(int count) {
  return std::string(static_cast<size_t>(count), ' ');
}

inline std::string repeated(const std::string& text, int count) {
  std::string out;
  for (int i = 0; i < count; ++i) out += text;
  return out;
}

inline std::string workingScreen(const ColourSet& c, const std::string& end) {
  return repeated(end, 15) + blanks(29) + c.yellow + c.blink + "W o r k i n g . . ." + end +
         c.yellow + end + end + blanks(19) + " Please don't hang up this takes time!" + end +
         repeated(end, 10);
}

// The two prompt lines, starting at column 0.
inline std::string startOrAbortPrompt(const ColourSet& c, const std::string& fileName,
                                      const std::string& end) {
  return blanks(9) + c.green + fileName + c.blue + " has been restored for downloading..." + end +
         blanks(9) + "Press <" + c.red + "C" + c.blue + "> to start the download, <" + c.red + "Q" +
         c.blue + "> to abort...";
}

inline std::string transferComplete(const ColourSet& c, const std::string& bbsName,
                                    const std::string& end) {
  return c.blue + "Transfer complete, returning to " + c.yellow + bbsName + " ..." + end;
}

}  // namespace quorvine::testing
