/*
 * Turns an error number into its standard text and packs number, text and optional detail into the
 * exception that raiseError throws.
 */
#include "ErrorNumbers.h"

namespace quorvine {

std::string_view standardErrorText(int number) {
  switch (number) {
    case err::IllegalFunctionCall: return "Illegal function call";
    case err::OutOfMemory: return "Out of memory";
    case err::SubscriptOutOfRange: return "Subscript out of range";
    case err::DeviceTimeout: return "Device timeout";
    case err::BadFileNameOrNumber: return "Bad file name or number";
    case err::FileNotFound: return "File not found";
    case err::BadFileMode: return "Bad file mode";
    case err::FileAlreadyOpen: return "File already open";
    case err::DeviceIoError: return "Device I/O error";
    case err::DiskFull: return "Disk full";
    case err::InputPastEndOfFile: return "Input past end of file";
    case err::BadFileName: return "Bad file name";
    case err::DeviceUnavailable: return "Device unavailable";
    case err::CommunicationBufferOverflow: return "Communication-buffer overflow";
    case err::PathFileAccessError: return "Path/File access error";
    case err::PathNotFound: return "Path not found";
    // Unlisted numbers get a text too, so any int can become a DoorError.
    default: return "Unprintable error";
  }
}

DoorError::DoorError(int number, std::string detail)
    : number_(number), detail_(std::move(detail)) {
  // Built here so that what() only returns a pointer and can stay noexcept. The parameter has been
  // moved from, so detail_ is read.
  what_ = std::to_string(number_) + " " + std::string(standardErrorText(number_));
  // 61 with detail "write" gives "61 Disk full (write)"; without detail the brackets are left out.
  if (!detail_.empty()) what_ += " (" + detail_ + ")";
}

void raiseError(int number, std::string detail) { throw DoorError(number, std::move(detail)); }

}  // namespace quorvine
