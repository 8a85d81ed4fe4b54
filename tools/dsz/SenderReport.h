#pragma once
// What the sender says on its standard error, taken line by line on its way to the error file.
// lrzsz's senders exit with status 0 when the receiver skips the file (a Zmodem ZSKIP: the
// caller already has it, or refuses it); their only sign of it is the line "sz: skipped: NAME".
// The sender runs in the C locale, so the line is always in those words.

#include <functional>
#include <string>
#include <string_view>

namespace quorvine::dsz {

class SenderReport {
 public:
  using LineSink = std::function<void(std::string_view line)>;
  explicit SenderReport(LineSink sink) : sink_(std::move(sink)) {}

  // Takes what the sender wrote; every whole line goes to the sink, without its line end.
  void take(std::string_view bytes);
  // The sender has closed its standard error: a last line without a line end goes too.
  void finish();

  bool skipped() const { return skipped_; }

 private:
  void line(std::string_view text);

  LineSink sink_;
  std::string partial_;
  bool skipped_ = false;
};

}  // namespace quorvine::dsz
