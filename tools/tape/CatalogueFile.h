#pragma once
// Reading the catalogue file: a regular file only, opened without following a final symlink and
// without waiting, so that a planted link, FIFO or device never stands in for it.

#include <optional>
#include <string>

namespace quorvine::tape {

struct CatalogueText {
  bool missing = false;                // no catalogue: restores scan, and nothing needs saying
  std::optional<std::string> refusal;  // "is a symbolic link", ...: there is one, not usable
  std::string bytes;
};

CatalogueText readCatalogueFile(const std::string& path);

}  // namespace quorvine::tape
