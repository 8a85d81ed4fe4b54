/*
 * Turns measurements into the rows and text of the benchmark table. Measuring functions run under
 * attempt, which vets their rows and puts a failed row in place of an exception; formatTable then
 * lays the rows out with their anchor commands. The sample statistics throw on unusable input and
 * so rely on attempt to catch it. The environment settings are each read once, at first use, and
 * leave their remarks in one shared note list, so notes should be read after the measuring is
 * done.
 */
#include "bench/BenchRow.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

namespace bench {

Row failedRow(const std::string& measure, const std::string& goal, const std::string& why) {
  Row row;
  row.measure = measure;
  row.door = "not measured: " + why;
  row.anchor = "-";
  row.ratio = "-";
  row.goal = goal;
  row.verdict = Verdict::missed;
  row.anchorCommand = "-";
  return row;
}

namespace {

// A row holds its figures and its anchor's command, or it is a fault of the bench's and reads as
// a measurement that failed: no row can be met without both figures and the command behind one.
Row checked(Row row) {
  // A "-" passes only in a row already marked missed: a reference row with "-" as its ratio is
  // replaced as well. Empty text is refused whatever the verdict.
  for (const std::string* text :
       {&row.measure, &row.door, &row.anchor, &row.ratio, &row.goal, &row.anchorCommand})
    if (text->empty() || (*text == "-" && row.verdict != Verdict::missed))
      return failedRow(row.measure, row.goal, "the row gave no figure or no anchor command");
  return row;
}

}  // namespace

void attempt(std::vector<Row>& rows, const std::string& measure, const std::string& goal,
             const std::function<std::vector<Row>()>& measureRows) {
  try {
    // measureRows finishes before the first row is appended, so a throw from it leaves one failed
    // row and no partial results.
    for (Row& row : measureRows()) rows.push_back(checked(std::move(row)));
  } catch (const std::exception& error) {
    rows.push_back(failedRow(measure, goal, error.what()));
  }
}

Verdict verdictOf(bool met) {
  return met ? Verdict::met : Verdict::missed;
}

std::string fixed(double value, int decimals) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

std::string ratioText(double ratio) {
  // Decimals follow the size: 0.00321 prints as "0.0032", 0.97 as "0.97" and 123.46 as "123.5". A
  // division by zero upstream reads "?".
  if (!std::isfinite(ratio)) return "?";
  if (ratio == 0) return "0";
  if (ratio < 0.01) return fixed(ratio, 4);
  if (ratio < 10) return fixed(ratio, 2);
  return fixed(ratio, 1);
}

namespace {

std::vector<std::string>& noteList() {
  // Built on first use, so a note can be added at any moment, even during another static's
  // initialization.
  static std::vector<std::string> list;
  return list;
}

const char* verdictText(Verdict verdict) {
  switch (verdict) {
    case Verdict::met:
      return "yes";
    case Verdict::missed:
      return "NO";
    case Verdict::reference:
      return "-";
  }
  return "?";
}

// A table cell may not hold the column separator.
std::string cell(std::string text) {
  // Stepping by 2 passes both the backslash and the bar it now precedes; a step of 1 would find
  // the same bar again without end. "a|b" becomes "a\|b" and the search resumes at "b".
  for (size_t at = 0; (at = text.find('|', at)) != std::string::npos; at += 2)
    text.replace(at, 1, "\\|");
  return text;
}

}  // namespace

void addNote(const std::string& note) {
  noteList().push_back(note);
}

const std::vector<std::string>& notes() {
  return noteList();
}

std::string formatTable(const std::vector<Row>& rows) {
  const std::vector<std::string> heads = {"#", "Measure", "Door", "Anchor", "Ratio", "Goal", "Met"};
  std::vector<std::vector<std::string>> cells;
  for (size_t i = 0; i < rows.size(); ++i) {
    const Row& row = rows[i];
    cells.push_back({std::to_string(i + 1), cell(row.measure), cell(row.door), cell(row.anchor),
                     cell(row.ratio), cell(row.goal), verdictText(row.verdict)});
  }
  std::vector<size_t> widths;
  for (const std::string& head : heads) widths.push_back(head.size());
  // Widths must cover every cell before formatLine runs: its padding is an unsigned subtraction,
  // which would wrap on a cell wider than its column.
  for (const auto& line : cells)
    for (size_t i = 0; i < line.size(); ++i) widths[i] = std::max(widths[i], line[i].size());

  auto formatLine = [&](const std::vector<std::string>& line) {
    std::string out = "|";
    for (size_t i = 0; i < line.size(); ++i)
      out += " " + line[i] + std::string(widths[i] - line[i].size(), ' ') + " |";
    return out + "\n";
  };
  std::string out = formatLine(heads);
  out += "|";
  for (size_t width : widths) out += std::string(width + 2, '-') + "|";
  out += "\n";
  for (const auto& line : cells) out += formatLine(line);
  // Rows that share an anchor name it once, listed by their numbers.
  out += "\nAnchor commands:\n";
  std::vector<bool> listed(rows.size(), false);
  for (size_t i = 0; i < rows.size(); ++i) {
    if (listed[i]) continue;
    std::string numbers;
    // Gathers the later rows with the same command and marks them, so the outer loop skips them.
    // If rows 1 and 3 share one, the line starts "1, 3: " and row 2 gets its own.
    for (size_t j = i; j < rows.size(); ++j) {
      if (listed[j] || rows[j].anchorCommand != rows[i].anchorCommand) continue;
      listed[j] = true;
      numbers += (numbers.empty() ? "" : ", ") + std::to_string(j + 1);
    }
    out += "  " + numbers + ": " + rows[i].anchorCommand + "\n";
  }
  return out;
}

int pairCount(int normal) {
  // The static's initializer runs once, so the note appears once however many rows ask. Unset,
  // zero, negative or non-numeric text leaves `normal` in force; a setting of 5 turns 20 into 5
  // but leaves 3 alone.
  static const int asked = [] {
    const char* text = std::getenv("QUORVINE_BENCH_PAIRS");
    const int value = text ? std::atoi(text) : 0;
    if (value > 0)
      addNote("QUORVINE_BENCH_PAIRS=" + std::to_string(value) +
              ": fewer pairs than the rows call for; a try-out, not a measurement of record");
    return value;
  }();
  return asked > 0 ? std::min(asked, normal) : normal;
}

bool rowChosen(const std::string& name) {
  static const std::vector<std::string> wanted = [] {
    std::vector<std::string> texts;
    const char* only = std::getenv("QUORVINE_BENCH_ONLY");
    if (!only || !*only) return texts;
    addNote(std::string("QUORVINE_BENCH_ONLY=") + only + ": only the rows named there");
    std::string rest = only;
    // Cuts off the text before each comma and erases it with the comma; what remains after the
    // last one is added below.
    for (std::size_t at; (at = rest.find(',')) != std::string::npos; rest.erase(0, at + 1))
      texts.push_back(rest.substr(0, at));
    texts.push_back(rest);
    return texts;
  }();
  if (wanted.empty()) return true;
  return std::any_of(wanted.begin(), wanted.end(), [&](const std::string& text) {
    // Every name contains the empty text, so a stray comma, as in "Zmodem,", would choose all rows
    // without this test.
    return !text.empty() && name.find(text) != std::string::npos;
  });
}

std::string doorProgram() {
  static const std::string program = [] {
    if (const char* other = std::getenv("QUORVINE_BENCH_DOOR"); other && *other) {
      addNote(std::string("QUORVINE_BENCH_DOOR=") + other + ": the door measured is that build");
      return std::string(other);
    }
    return std::string(QUORVINE_BIN_DIR) + "/quorvine";
  }();
  return program;
}

double median(std::vector<double> values) {
  if (values.empty()) throw std::runtime_error("no samples");
  std::sort(values.begin(), values.end());
  const size_t half = values.size() / 2;
  return values.size() % 2 ? values[half] : (values[half - 1] + values[half]) / 2;
}

double percentile(std::vector<double> values, double fraction) {
  if (values.empty()) throw std::runtime_error("no samples");
  std::sort(values.begin(), values.end());
  // The rank counts from 1: a fraction of 0.5 over 5 values gives ceil(2.5) = 3, the third
  // smallest. The clamp keeps a fraction of 0 on the lowest value and one above 1 on the highest.
  auto rank = static_cast<size_t>(std::ceil(fraction * static_cast<double>(values.size())));
  return values[std::clamp<size_t>(rank, 1, values.size()) - 1];
}

std::string RatioSummary::text() const {
  // Inside this member, `median` is the field, not the function of that name.
  return ratioText(median) + " (" + ratioText(lowest) + "-" + ratioText(highest) + ")";
}

RatioSummary summarize(const std::vector<double>& ratios) {
  if (ratios.empty()) throw std::runtime_error("no pairs");
  // Zero and negative ratios are refused along with infinities and NaN, which would also upset the
  // sort in median.
  for (double ratio : ratios)
    if (!std::isfinite(ratio) || ratio <= 0)
      throw std::runtime_error("a pair gave no usable ratio");
  return {median(ratios), *std::min_element(ratios.begin(), ratios.end()),
          *std::max_element(ratios.begin(), ratios.end())};
}

}  // namespace bench
