#pragma once
// The control file's ten fields as readable text, for the tests that lay one out: the unit tests
// over the fakes and the end-to-end node on disk. Each suite gives the fields its own defaults.

#include <cstddef>
#include <stdexcept>
#include <string>

namespace testsupport {

inline constexpr std::size_t kControlFieldWidth = 36;

struct ControlFields {
  std::string bbsName = "THE NIGHT OWL BBS";
  std::string commPort = "COM2:";
  std::string commParams = "N,8,1";
  std::string logDir;
  std::string downloadDir;
  std::string driverDir;
  std::string tapeDir;
  std::string callerDataPath;
  std::string bbsType = "WILDCAT";
  std::string lockedSpeed = "NO";

  // The 360-byte record, each field space-filled to 36 bytes; throws when one does not fit.
  std::string record() const {
    std::string out;
    for (const std::string* field :
         {&bbsName, &commPort, &commParams, &logDir, &downloadDir, &driverDir, &tapeDir,
          &callerDataPath, &bbsType, &lockedSpeed}) {
      if (field->size() > kControlFieldWidth)
        throw std::length_error("control field longer than 36: " + *field);
      out += *field + std::string(kControlFieldWidth - field->size(), ' ');
    }
    return out;
  }
};

}  // namespace testsupport
