#pragma once
// One line of the benchmark table: the door's figure beside its anchor, measured in the same
// run, the ratio between them, and the goal that ratio (or the figure) is held to.

#include <string>
#include <vector>

namespace bench {

enum class Verdict { met, missed, reference };

struct Row {
  std::string measure;
  std::string door;    // the figure under test, with its unit
  std::string anchor;  // what it is set against, with its unit
  double ratio = 0;    // door / anchor unless the measure says otherwise
  std::string goal;
  Verdict verdict = Verdict::reference;
};

// A row for a measure that could not be taken; the reason goes where the figures would be.
Row failedRow(const std::string& measure, const std::string& goal, const std::string& why);

Verdict verdictOf(bool met);

// The table as Markdown, so that a run can be pasted into docs/benchmarks.md as it is.
std::string formatTable(const std::vector<Row>& rows);

std::string fixed(double value, int decimals);

// Remarks printed under the table: what a run had to scale down or could not use.
void addNote(const std::string& note);
const std::vector<std::string>& notes();

// Order statistics of a sample; both sort a copy.
double median(std::vector<double> values);
double percentile(std::vector<double> values, double fraction);  // nearest rank

}  // namespace bench
