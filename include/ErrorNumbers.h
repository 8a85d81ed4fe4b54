#pragma once
// The door's numbered errors. Every failure anywhere in the run is raised as a DoorError carrying
// one of these numbers; the one error trap sorts it into its reaction by the number alone.

#include <exception>
#include <string>
#include <string_view>

namespace quorvine {

namespace err {
inline constexpr int IllegalFunctionCall = 5;
inline constexpr int OutOfMemory = 7;
inline constexpr int SubscriptOutOfRange = 9;
inline constexpr int DeviceTimeout = 24;
inline constexpr int BadFileNameOrNumber = 52;
inline constexpr int FileNotFound = 53;
inline constexpr int BadFileMode = 54;
inline constexpr int FileAlreadyOpen = 55;
inline constexpr int DeviceIoError = 57;
inline constexpr int DiskFull = 61;
inline constexpr int InputPastEndOfFile = 62;
inline constexpr int BadFileName = 64;
inline constexpr int DeviceUnavailable = 68;
inline constexpr int CommunicationBufferOverflow = 69;
inline constexpr int PathFileAccessError = 75;
inline constexpr int PathNotFound = 76;
}  // namespace err

// The standard text that goes with an error number ("Disk full" for 61); "Unprintable error" for
// a number outside the table.
std::string_view standardErrorText(int number);

// A numbered failure. `detail` is for the sysop's eyes only (the call and errno behind it); the
// door's screens and log use the number alone.
class DoorError : public std::exception {
 public:
  explicit DoorError(int number, std::string detail = {});
  int number() const noexcept { return number_; }
  const std::string& detail() const noexcept { return detail_; }
  const char* what() const noexcept override { return what_.c_str(); }

 private:
  int number_;
  std::string detail_;
  std::string what_;
};

[[noreturn]] void raiseError(int number, std::string detail = {});

}  // namespace quorvine
