#pragma once
// How a failed file call's errno becomes the door's error number.

#include <string>
#include <string_view>

namespace quorvine {

// The DOS error number for `errnoValue`: a missing file 53, a missing or non-directory
// directory 76, access refused (a refused final symbolic link included) 75, no space 61, anything
// else an I/O error 57.
int fileErrorNumber(int errnoValue);

// Raises fileErrorNumber(errnoValue), with the call, the host path and the errno text as detail.
[[noreturn]] void raiseFileError(int errnoValue, std::string_view call, std::string_view path);

}  // namespace quorvine
