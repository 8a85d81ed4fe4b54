#pragma once
// What `quorvine-ctl check` found: one line per check, passed, warned or failed, each failure
// and warning with what to do about it.

#include <string>
#include <vector>

namespace quorvine::ctl {

enum class Verdict { passed, warned, failed };

struct Finding {
  Verdict verdict = Verdict::passed;
  std::string subject;  // what was checked: "downloadDir", "port COM2:", "tape catalogue"
  std::string text;     // what was found
  std::string fix;      // what to do; empty for a pass
};

class CheckReport {
 public:
  void pass(std::string subject, std::string text);
  void warn(std::string subject, std::string text, std::string fix = {});
  void fail(std::string subject, std::string text, std::string fix = {});

  const std::vector<Finding>& findings() const { return findings_; }
  bool anyFailed() const;
  // "passed  downloadDir: /srv/dl/ exists and is writable by bbs", one line each; a fix
  // follows its finding on the same line after " -- ".
  std::string format() const;

 private:
  std::vector<Finding> findings_;
};

}  // namespace quorvine::ctl
