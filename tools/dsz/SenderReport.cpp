#include "tools/dsz/SenderReport.h"

namespace quorvine::dsz {

namespace {

// Progress and messages of lrzsz end in "\n", "\r\n" or a bare "\r" (a progress line written
// over itself); a line longer than this is passed on in pieces.
constexpr std::size_t kLongestLine = 1024;

}  // namespace

void SenderReport::take(std::string_view bytes) {
  for (char c : bytes) {
    if (c == '\n' || c == '\r') {
      line(partial_);
      partial_.clear();
    } else {
      partial_ += c;
      if (partial_.size() >= kLongestLine) {
        line(partial_);
        partial_.clear();
      }
    }
  }
}

void SenderReport::finish() {
  line(partial_);
  partial_.clear();
}

void SenderReport::line(std::string_view text) {
  if (text.empty()) return;
  // "sz: skipped: NAME" (the program's name first, as lrzsz's error() writes it).
  const auto colon = text.find(": skipped: ");
  if (colon != std::string_view::npos && text.find(' ') > colon) skipped_ = true;
  sink_(text);
}

}  // namespace quorvine::dsz
