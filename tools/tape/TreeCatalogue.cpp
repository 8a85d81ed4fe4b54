/*
 * Writes a tree's catalogue as text and reads it back: a magic line, one line for the identity,
 * then a line per member. Both functions must agree on the order and number base of the fields,
 * and the reader yields a whole catalogue or nothing.
 */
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
  // std::hex stays set on the stream, so std::dec must follow the CRC: 255 is written as ff and
  // read back in base 16.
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
  bool sawTree = false;
  const auto takeLine = [&](std::string_view kind, std::string_view line) {
    if (kind == "tree" && !sawTree) {
      TreeIdentity& id = catalogue.identity;
      const bool read = number(line, id.rootInode) && number(line, id.topCrc, 16);
      const auto volume = field(line);
      if (!read || !volume || !line.empty()) return false;
      id.volume = std::string(*volume);
      return sawTree = true;
    }
    // A second tree line lands here too and is refused, like a member before the tree line.
    if (kind != "member" || !sawTree) return false;
    TreeMember member;
    if (!number(line, member.found.size) || !number(line, member.found.mtime) ||
        !number(line, member.mtimeNanoseconds)) {
      return false;
    }
    // The path comes last, so it is whatever the numbers left of the line.
    const auto path = unescapeCataloguePath(line);
    if (!path || path->empty()) return false;
    member.found.path = *path;
    catalogue.members.push_back(std::move(member));
    return true;
  };
  if (!readCatalogueLines(text, kMagic, takeLine) || !sawTree) return std::nullopt;
  return catalogue;
}

}  // namespace quorvine::tape
