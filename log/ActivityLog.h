#pragma once
// The activity log's stamp and the exact form of every entry. Caller-supplied text (the caller's
// name, the file name) has its control bytes made visible, so no caller can forge log lines.

#include <cstdint>
#include <string>
#include <string_view>

#include "include/Door.h"
#include "platform/Clock.h"

namespace quorvine {

// The system date as the stamp reads it, "MM-DD-YYYY".
std::string stampDateText(const CalendarTime& time);
// "05 Mar 92" from "03-05-1992".
std::string stampDatePart(std::string_view dateText);
// "HH:MM:SS".
std::string stampTimeText(const CalendarTime& time);

// "05 Mar 92  14:03:27", always this wide.
constexpr size_t kLogStampWidth = 19;
std::string logStampText(const CalendarTime& time);
void buildLogStamp(Door& door);
void logCallerStart(Door& door, std::string_view callerName, std::string_view connectSpeed);
void logUnsupportedBbsType(Door& door);
void logNotAvailable(Door& door, std::string_view fileName);
void logDownloaded(Door& door, std::string_view fileName, std::string_view protocolKey);
// The protocol driver ended without the whole file sent (a skip, a cancel, a lost line).
void logDownloadFailed(Door& door, std::string_view fileName, std::string_view protocolKey);
void logLostCarrier(Door& door);
void logOtherError(Door& door, int16_t errorCode);
void logKeyboardTimeout(Door& door);

}  // namespace quorvine
