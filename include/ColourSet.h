#pragma once
// The five colour strings: SGR sequences for an ANSI caller, empty texts otherwise.

#include <string>

namespace quorvine {

struct ColourSet {
  std::string red;
  std::string yellow;
  std::string blue;
  std::string green;
  std::string blink;
};

}  // namespace quorvine
