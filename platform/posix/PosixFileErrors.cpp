#include "PosixFileErrors.h"

#include <cerrno>
#include <system_error>

#include "ErrnoText.h"
#include "include/ErrorNumbers.h"

namespace quorvine {

int fileErrorNumber(int errnoValue) {
  switch (errnoValue) {
    // Paths are resolved before the call, so a missing entry can only be the last component.
    case ENOENT:
      return err::FileNotFound;
    case ENOTDIR:
      return err::PathNotFound;
    case EACCES:
    case EPERM:
    case EISDIR:
    case EROFS:
    case EBUSY:
    // A final symbolic link that an open without following refused; a device or FIFO that
    // cannot be opened without waiting.
    case ELOOP:
    case ENXIO:
      return err::PathFileAccessError;
    case ENOSPC:
    case EDQUOT:
      return err::DiskFull;
    default:
      return err::DeviceIoError;
  }
}

void raiseFileError(int errnoValue, std::string_view call, std::string_view path) {
  std::string detail(call);
  detail += " ";
  detail += path;
  detail += ": " + errnoText(errnoValue) + " (errno " + std::to_string(errnoValue) + ")";
  raiseError(fileErrorNumber(errnoValue), std::move(detail));
}

}  // namespace quorvine
