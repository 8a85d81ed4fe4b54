#pragma once
// The activity log's stamp and the exact form of every entry. Caller-supplied text (the caller's
// name, the file name) has its control bytes made visible, so no caller can forge log lines.

#include <cstdint>
#include <string>
#include <string_view>

#include "include/Door.h"

namespace quorvine {

void buildLogStamp(Door& door);
void logCallerStart(Door& door, std::string_view callerName, std::string_view connectSpeed);
void logUnsupportedBbsType(Door& door);
void logNotAvailable(Door& door, std::string_view fileName);
void logDownloaded(Door& door, std::string_view fileName, std::string_view protocolKey);
void logLostCarrier(Door& door);
void logOtherError(Door& door, int16_t errorCode);
void logKeyboardTimeout(Door& door);

}  // namespace quorvine
