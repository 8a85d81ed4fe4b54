#include <array>
#include <cstdio>

#include "ActivityLog.h"
#include "platform/Platform.h"

namespace quorvine {

namespace {

constexpr std::array<std::string_view, 12> kMonthNames = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

std::string twoDigits(int value) {
  char text[16];
  std::snprintf(text, sizeof text, "%02d", value);
  return text;
}

// The month name for the date text's two month digits; digits outside the table stay as read.
std::string monthName(std::string_view digits) {
  if (digits.size() == 2 && digits[0] >= '0' && digits[0] <= '1' && digits[1] >= '0' &&
      digits[1] <= '9') {
    int month = (digits[0] - '0') * 10 + (digits[1] - '0');
    if (month >= 1 && month <= 12) return std::string(kMonthNames[month - 1]);
  }
  return std::string(digits);
}

}  // namespace

std::string stampDateText(const CalendarTime& time) {
  char text[32];
  std::snprintf(text, sizeof text, "%02d-%02d-%04d", time.month, time.day, time.year);
  return text;
}

std::string stampDatePart(std::string_view dateText) {
  auto month = dateText.substr(0, 2);
  auto day = dateText.substr(3, 2);
  auto year = dateText.substr(dateText.size() - 2);
  return std::string(day) + " " + monthName(month) + " " + std::string(year);
}

std::string stampTimeText(const CalendarTime& time) {
  return twoDigits(time.hour) + ":" + twoDigits(time.minute) + ":" + twoDigits(time.second);
}

std::string logStampText(const CalendarTime& time) {
  return stampDatePart(stampDateText(time)) + "  " + stampTimeText(time);
}

void buildLogStamp(Door& door) {
  // One reading of the clock gives both parts: a reading in the last half second of a day is
  // stamped with the next day's date at 00:00:00.
  auto now = door.platform.clock.localTime();
  auto dateText = stampDateText(now);
  // The date part is rebuilt only when the date has changed since the last stamp.
  if (dateText != door.stamp.dateText) {
    door.stamp.datePart = stampDatePart(dateText);
    door.stamp.dateText = dateText;
  }
  door.state.logStamp = door.stamp.datePart + "  " + stampTimeText(now);
}

}  // namespace quorvine
