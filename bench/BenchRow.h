#pragma once
// One line of the benchmark table: the door's figure beside its anchor, measured in the same
// run, the ratio between them, and the goal that ratio (or the figure) is held to. Every row
// names the exact command of its anchor, printed under the table.

#include <functional>
#include <string>
#include <vector>

namespace bench {

enum class Verdict { met, missed, reference };

struct Row {
  std::string measure;
  std::string door;    // the figure under test, with its unit
  std::string anchor;  // what it is set against, with its unit
  std::string ratio;   // as printed: door / anchor unless the measure says otherwise
  std::string goal;
  Verdict verdict = Verdict::reference;
  std::string anchorCommand;  // exactly what the anchor ran; "-" where there is no anchor
};

// A row for a measure that could not be taken; the reason goes where the figures would be and
// the verdict is NO, so that a failed measurement can never read as a goal met.
Row failedRow(const std::string& measure, const std::string& goal, const std::string& why);

Verdict verdictOf(bool met);

// Appends what `measureRows` gives, or one failed row with its reason when it throws, so that
// one measurement that fails does not take the rows beside it down too.
void attempt(std::vector<Row>& rows, const std::string& measure, const std::string& goal,
             const std::function<std::vector<Row>()>& measureRows);

// The table as Markdown, so that a run can be pasted into docs/benchmarks.md as it is, followed
// by the anchor command of each row.
std::string formatTable(const std::vector<Row>& rows);

std::string fixed(double value, int decimals);
// Enough digits to read a ratio near 0 as well as one in the hundreds.
std::string ratioText(double ratio);

// Remarks printed under the table: what a run had to scale down or could not use.
void addNote(const std::string& note);
const std::vector<std::string>& notes();

// The number of pairs (or samples) a row takes: `normal`, unless $QUORVINE_BENCH_PAIRS asks for
// fewer to try the bench out; a note then says that the run is no measurement of record.
int pairCount(int normal);

// Whether a row (or a group of rows) named `name` is to be measured: every one, unless
// $QUORVINE_BENCH_ONLY names some, as texts that a chosen row's name contains, separated by
// commas ("Zmodem 20 MiB,Xmodem 1 byte"); a note then says that the run is partial.
bool rowChosen(const std::string& name);

// The door measured: this tree's build, or $QUORVINE_BENCH_DOOR (another build, for a
// before-and-after figure; a note then says which).
std::string doorProgram();

// Order statistics of a sample; both sort a copy and throw on an empty sample. The median of
// an even count is the mean of the middle two.
double median(std::vector<double> values);
double percentile(std::vector<double> values, double fraction);  // nearest rank

// The median of per-pair ratios with their range, as one text: "0.97 (0.93-1.01)".
struct RatioSummary {
  double median = 0;
  double lowest = 0;
  double highest = 0;
  std::string text() const;
};
RatioSummary summarize(const std::vector<double>& ratios);

}  // namespace bench
