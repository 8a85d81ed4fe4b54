/*
 * Collects the findings of a check in the order they are reported and prints them one to a line.
 * pass, warn and fail only append, so one subject may have several findings. Control bytes are
 * made visible in format alone; the stored findings keep the text as given.
 */
#include "CheckReport.h"

#include <algorithm>

#include "include/Text.h"

namespace quorvine::ctl {

namespace {

const char* verdictWord(Verdict verdict) {
  switch (verdict) {
    case Verdict::passed:
      return "passed";
    case Verdict::warned:
      return "warned";
    case Verdict::failed:
      return "failed";
  }
  // Reached only by a value outside the enumeration. With no default case, a compiler can warn
  // when a new verdict lacks its word.
  return "";
}

}  // namespace

void CheckReport::pass(std::string subject, std::string text) {
  findings_.push_back({Verdict::passed, std::move(subject), std::move(text), {}});
}

void CheckReport::warn(std::string subject, std::string text, std::string fix) {
  findings_.push_back({Verdict::warned, std::move(subject), std::move(text), std::move(fix)});
}

void CheckReport::fail(std::string subject, std::string text, std::string fix) {
  findings_.push_back({Verdict::failed, std::move(subject), std::move(text), std::move(fix)});
}

// Warnings do not count, and an empty report has not failed.
bool CheckReport::anyFailed() const {
  return std::any_of(findings_.begin(), findings_.end(),
                     [](const Finding& f) { return f.verdict == Verdict::failed; });
}

std::string CheckReport::format() const {
  std::string out;
  for (const Finding& f : findings_) {
    // Paths and caller data may hold control bytes: they reach the sysop's terminal visible.
    out += std::string(verdictWord(f.verdict)) + "  " + visibleControlBytes(f.subject) + ": " +
           visibleControlBytes(f.text);
    if (!f.fix.empty()) out += " -- " + visibleControlBytes(f.fix);
    out += "\n";
  }
  return out;
}

}  // namespace quorvine::ctl
