#include "bench/BenchRow.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <stdexcept>

namespace bench {

Row failedRow(const std::string& measure, const std::string& goal, const std::string& why) {
  Row row;
  row.measure = measure;
  row.door = "not measured: " + why;
  row.anchor = "-";
  row.goal = goal;
  row.verdict = Verdict::missed;
  return row;
}

Verdict verdictOf(bool met) {
  return met ? Verdict::met : Verdict::missed;
}

std::string fixed(double value, int decimals) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

namespace {

std::vector<std::string>& noteList() {
  static std::vector<std::string> list;
  return list;
}

}  // namespace

void addNote(const std::string& note) {
  noteList().push_back(note);
}

const std::vector<std::string>& notes() {
  return noteList();
}

namespace {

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

// Enough digits to read a ratio near 0 as well as one in the hundreds.
std::string ratioText(double ratio) {
  if (ratio == 0) return "0";
  if (ratio < 0.01) return fixed(ratio, 4);
  if (ratio < 10) return fixed(ratio, 2);
  return fixed(ratio, 1);
}

}  // namespace

std::string formatTable(const std::vector<Row>& rows) {
  const std::vector<std::string> heads = {"Measure", "Door", "Anchor", "Ratio", "Goal", "Met"};
  std::vector<std::vector<std::string>> cells;
  for (const Row& row : rows) {
    cells.push_back({row.measure, row.door, row.anchor,
                     row.door.starts_with("not measured") ? "-" : ratioText(row.ratio), row.goal,
                     verdictText(row.verdict)});
  }
  std::vector<size_t> widths;
  for (const std::string& head : heads) widths.push_back(head.size());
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
  return out;
}

double median(std::vector<double> values) {
  return percentile(std::move(values), 0.5);
}

double percentile(std::vector<double> values, double fraction) {
  if (values.empty()) throw std::runtime_error("no samples");
  std::sort(values.begin(), values.end());
  auto rank = static_cast<size_t>(std::ceil(fraction * static_cast<double>(values.size())));
  return values[std::clamp<size_t>(rank, 1, values.size()) - 1];
}

}  // namespace bench
