#include "tools/tape/TreeCatalogue.h"

#include <sstream>

#include "tools/tape/Catalogue.h"
#include "tools/tape/CatalogueFields.h"

namespace quorvine::tape {

namespace {

constexpr std::string_view kMagic = "quorvine-tree-catalogue 1";

}  // namespace

std::string formatTreeCatalogue(const TreeCatalogue& catalogue) {
  std::ostringstream out;
  out << kMagic << '\n'
      << "tree " << catalogue.identity.rootInode << ' ' << std::hex << catalogue.identity.topCrc
      << std::dec << ' ' << catalogue.identity.volume << '\n';
  for (const TreeMember& member : catalogue.members) {
    out << "member " << member.found.size << ' ' << member.found.mtime << ' '
        << member.mtimeNanoseconds << ' ' << escapeCataloguePath(member.found.path) << '\n';
  }
  return out.str();
}

std::optional<TreeCatalogue> parseTreeCatalogue(std::string_view text) {
  TreeCatalogue catalogue;
  bool sawMagic = false;
  bool sawTree = false;
  while (!text.empty()) {
    const auto newline = text.find('\n');
    if (newline == std::string_view::npos) return std::nullopt;  // cut short
    std::string_view line = text.substr(0, newline);
    text.remove_prefix(newline + 1);
    if (!sawMagic) {
      if (line != kMagic) return std::nullopt;
      sawMagic = true;
      continue;
    }
    const auto kind = field(line);
    if (kind == "tree" && !sawTree) {
      TreeIdentity& id = catalogue.identity;
      const bool read = number(line, id.rootInode) && number(line, id.topCrc, 16);
      const auto volume = field(line);
      if (!read || !volume || !line.empty()) return std::nullopt;
      id.volume = std::string(*volume);
      sawTree = true;
    } else if (kind == "member" && sawTree) {
      TreeMember member;
      if (!number(line, member.found.size) || !number(line, member.found.mtime) ||
          !number(line, member.mtimeNanoseconds)) {
        return std::nullopt;
      }
      const auto path = unescapeCataloguePath(line);
      if (!path || path->empty()) return std::nullopt;
      member.found.path = *path;
      catalogue.members.push_back(std::move(member));
    } else {
      return std::nullopt;
    }
  }
  if (!sawTree) return std::nullopt;
  return catalogue;
}

}  // namespace quorvine::tape
