// restore, list and index when TAPE names a directory tree. The copy is made as a restore from
// an archive makes it (RestoredFile: a temporary file, the member's date, the rename only when
// whole); with /v=1 the copy is read back from disk and compared with the bytes read from the
// member, and a member whose size or date changed while it was read is refused.

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "tools/tape/Catalogue.h"
#include "tools/tape/CatalogueFile.h"
#include "tools/tape/DirectoryTree.h"
#include "tools/tape/MemberChoice.h"
#include "tools/tape/MemberName.h"
#include "tools/tape/MemberTally.h"
#include "tools/tape/RestoredFile.h"
#include "tools/tape/SysopMessages.h"
#include "tools/tape/TapeCommands.h"
#include "tools/tape/TapeError.h"
#include "tools/tape/TreeCatalogue.h"

namespace quorvine::tape {

namespace {

constexpr std::size_t kCopyChunk = 1024 * 1024;
constexpr const char* kWalking = "; walking the tree";

struct Descriptor {
  int fd;
  ~Descriptor() { ::close(fd); }
};

bool newer(const TreeMember& one, const TreeMember& other) {
  if (one.found.mtime != other.found.mtime) return one.found.mtime > other.found.mtime;
  return one.mtimeNanoseconds > other.mtimeNanoseconds;
}

// The copy a caller gets: in the first file area that holds one, the newest (a tree has no
// archive order; the newest stands for the last one archived).
const TreeMember* chooseMember(const std::vector<TreeMember>& members, const MemberChoice& choice) {
  const TreeMember* best = nullptr;
  std::optional<std::size_t> bestStanding;
  for (const TreeMember& member : members) {
    if (member.found.kind != EntryKind::regular) continue;
    const auto standing = choice.standing(member.found.path);
    if (!standing) continue;
    if (!best || *standing < *bestStanding ||
        (*standing == *bestStanding && !newer(*best, member))) {
      best = &member;
      bestStanding = standing;
    }
  }
  return best;
}

// Copies the member at `path` into `out`. Nothing on success; the reason when the member is not
// there as `expected` says (a catalogued size and date) and nothing was written.
std::optional<std::string> copyMember(const DirectoryTree& tree, const std::string& path,
                                      const TreeMember* expected, RestoredFile& out) {
  std::string why;
  const int fd = tree.openMember(path, why);
  if (fd < 0) return why;
  Descriptor held{fd};
  struct stat before {};
  if (fstat(fd, &before) != 0) return withErrno("cannot be examined", errno);
  if (expected && (static_cast<std::uint64_t>(before.st_size) != expected->found.size ||
                   before.st_mtim.tv_sec != expected->found.mtime ||
                   before.st_mtim.tv_nsec != expected->mtimeNanoseconds)) {
    return "has another size or date than the catalogue says";
  }
  const std::string shown = tree.path() + "/" + displayMemberName(path);
  std::vector<char> buffer(kCopyChunk);
  for (;;) {
    const ssize_t got = ::read(fd, buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) fail(ExitCode::archiveUnreadable, withErrno("cannot read " + shown, errno));
    if (got == 0) break;
    out.write(buffer.data(), static_cast<std::size_t>(got));
  }
  struct stat after {};
  if (fstat(fd, &after) != 0 || after.st_size != before.st_size ||
      after.st_mtim.tv_sec != before.st_mtim.tv_sec ||
      after.st_mtim.tv_nsec != before.st_mtim.tv_nsec ||
      out.bytesWritten() != static_cast<std::uint64_t>(before.st_size)) {
    fail(ExitCode::archiveUnreadable, shown + " changed while it was being copied");
  }
  out.setModificationTime(before.st_mtim.tv_sec, before.st_mtim.tv_nsec);
  out.commit(out.bytesWritten());
  return std::nullopt;
}

std::string cataloguePathOfTree(const DirectoryTree& tree, const TapeSettings& settings) {
  // A tree's own directory is no place for files (an LTFS volume, a read-only mount).
  return cataloguePathFor(tree.path(), true, settings.cataloguePath);
}

// The catalogue when it describes this very tree; every reason not to use one is said.
std::optional<TreeCatalogue> usableTreeCatalogue(const DirectoryTree& tree,
                                                 const TapeSettings& settings) {
  const std::string path = cataloguePathOfTree(tree, settings);
  const CatalogueText text = readCatalogueFile(path);
  if (text.missing) return std::nullopt;
  const std::string renew = kWalking + std::string(" (run tape index to renew the catalogue)");
  if (text.refusal) {
    tellSysop("the catalogue " + path + " " + *text.refusal + kWalking);
    return std::nullopt;
  }
  auto catalogue = parseTreeCatalogue(text.bytes);
  if (!catalogue) {
    tellSysop("the catalogue " + path + " is not the catalogue of a tree" + renew);
  } else if (!(catalogue->identity == tree.identity())) {
    tellSysop("the catalogue " + path + " no longer matches the tree " + tree.path() +
              " (another tree or volume is there)" + renew);
    catalogue.reset();
  }
  return catalogue;
}

std::vector<TreeMember> byDate(std::vector<TreeMember> members) {
  std::stable_sort(members.begin(), members.end(),
                   [](const TreeMember& a, const TreeMember& b) { return newer(b, a); });
  return members;
}

}  // namespace

std::string restoreFromTree(const TapeSettings& settings, const TapeCommand& command) {
  const std::string destination = destinationPath(command.destination);
  const std::string& name = command.memberName;
  if (normaliseMemberName(name).empty()) fail(ExitCode::usage, "empty member name");
  const DirectoryTree tree(settings.archivePath);
  RestoredFile out(destination, command.verify);
  const MemberChoice choice(name, settings.areas);
  std::string member;
  bool straight = false;
  if (const auto catalogue = usableTreeCatalogue(tree, settings)) {
    const TreeMember* listed = chooseMember(catalogue->members, choice);
    if (listed == nullptr) {
      tellSysop(name + " is not in the catalogue of " + tree.path() + kWalking +
                " (run tape index to renew the catalogue)");
    } else if (const auto why = copyMember(tree, listed->found.path, listed, out)) {
      tellSysop(displayMemberName(listed->found.path) + " in " + tree.path() + " " + *why +
                kWalking + " (run tape index to renew the catalogue)");
    } else {
      member = listed->found.path;
      straight = true;
    }
  }
  if (!straight) {
    const std::vector<TreeMember> members = tree.members();
    const TreeMember* found = chooseMember(members, choice);
    if (found == nullptr) {
      // Say why a name that is there all the same is not served.
      for (const TreeMember& other : members) {
        if (other.found.kind != EntryKind::regular && other.found.kind != EntryKind::directory &&
            choice.standing(other.found.path)) {
          tellSysop(tree.path() + "/" + displayMemberName(other.found.path) + " is a " +
                    entryKindName(other.found.kind) + ", which is never served");
        }
      }
      fail(ExitCode::notFound, notOnTape(name, tree.path(), settings.areas));
    }
    if (const auto why = copyMember(tree, found->found.path, nullptr, out)) {
      fail(ExitCode::archiveUnreadable,
           tree.path() + "/" + displayMemberName(found->found.path) + " " + *why);
    }
    member = found->found.path;
  }
  tellRestoredMember(name, member);
  return "restored " + name + " (" + std::to_string(out.bytesWritten()) + " bytes) to " +
         destination + (straight ? " through the catalogue" : "") +
         (command.verify ? ", verified" : "");
}

std::string listTree(const TapeSettings& settings) {
  const DirectoryTree tree(settings.archivePath);
  std::vector<FoundMember> found;
  for (const TreeMember& member : byDate(tree.members())) found.push_back(member.found);
  return listFoundMembers(found, settings.everyMember, settings.areas);
}

std::string indexTree(const TapeSettings& settings) {
  const DirectoryTree tree(settings.archivePath);
  TreeCatalogue catalogue;
  catalogue.identity = tree.identity();
  MemberTally tally;
  for (TreeMember& member : tree.members()) {
    const EntryKind kind = member.found.kind;
    tally.count(member.found.path, kind == EntryKind::directory, kind == EntryKind::regular,
                settings.areas);
    if (kind == EntryKind::regular) catalogue.members.push_back(std::move(member));
  }
  const std::string path = cataloguePathOfTree(tree, settings);
  RestoredFile file(path, false);
  const std::string text = formatTreeCatalogue(catalogue);
  file.write(text.data(), text.size());
  file.commit(text.size());
  return "indexed the tree " + tree.path() + " into " + path + ": " + tally.summary();
}

}  // namespace quorvine::tape
