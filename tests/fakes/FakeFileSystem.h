#pragma once
// An in-memory file system with DOS errors. Paths are used exactly as given ("\" and "/" both
// separate directories); a file's directory must be listed in `directories` (the empty
// directory, the current one, always exists). Case-insensitive lookup is the real file
// services' business and is tested there; a test that wants a DOS name to stand for another
// host path lists it in `hostNames`.
//
// A file's identity is its inode number here: given when it is first looked at, and new each
// time `put` writes it (as a restore that writes a new copy does).

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "include/ErrorNumbers.h"
#include "platform/FileSystem.h"

namespace quorvine::testing {

class FakeFileSystem : public FileSystem {
 public:
  std::map<std::string, std::string> files;
  std::set<std::string> directories;  // e.g. "C:\\LOGS" or "/srv/bbs"
  std::set<std::string> refused;      // paths whose open or delete is refused (75)
  size_t diskSpace = SIZE_MAX;        // bytes that writes may still add in all
  std::vector<std::string> removed;
  int lockDepth = 0;
  int locks = 0;
  // The shared log's lock and writes, for the log's tests: a lock another door holds, the
  // number of next writes refused outright, and counts.
  bool lockHeldElsewhere = false;
  int refuseWrites = 0;
  int lockTries = 0;
  int writes = 0;
  std::map<std::string, std::string> hostNames;  // DOS name -> the host path it resolves to
  std::set<std::string> links;  // host paths that are symbolic or hard links: never offered
  bool copyHoldsWork = true;    // false: no hold can be had (no lock file anywhere)
  std::map<std::string, int> otherHolders;  // copies that other nodes hold at the moment
  int copyHolds = 0;                        // holds this door has now
  std::vector<std::string> heldCopies;      // every name a hold was taken on, in order
  // The spelling a hold settles on, where it is not the one asked for (as when another node
  // holds the name in another letter case).
  std::map<std::string, std::string> settledPaths;
  std::vector<std::string> partialsRemoved;  // host paths whose cut-off temporaries went

  // Writes a file as a new one: it gets a new identity.
  void put(const std::string& path, std::string bytes) {
    files[path] = std::move(bytes);
    inodes_[path] = ++lastInode_;
  }

  static std::string directoryOf(const std::string& path) {
    auto cut = path.find_last_of("\\/");
    return cut == std::string::npos ? std::string() : path.substr(0, cut);
  }

  void requireDirectory(const std::string& path) const {
    if (path.empty()) raiseError(err::BadFileNameOrNumber, "empty name");
    auto dir = directoryOf(path);
    if (!dir.empty() && !directories.count(dir)) raiseError(err::PathNotFound, dir);
    if (refused.count(path)) raiseError(err::PathFileAccessError, path);
  }

  void checkReadable(std::string_view path) override { readFile(path, 0); }

  std::string readFile(std::string_view pathView, size_t limit) override {
    std::string path(pathView);
    requireDirectory(path);
    auto it = files.find(path);
    if (it == files.end()) raiseError(err::FileNotFound, path);
    return it->second.substr(0, limit);
  }

  std::string readOrCreate(std::string_view pathView, size_t limit) override {
    std::string path(pathView);
    requireDirectory(path);
    files.emplace(path, std::string());
    return files[path].substr(0, limit);
  }

  std::unique_ptr<SharedAppendFile> openShared(std::string_view pathView) override;

  std::string hostPath(std::string_view nameView) override {
    std::string name(nameView);
    auto it = hostNames.find(name);
    return it == hostNames.end() ? name : it->second;
  }

  std::optional<CopyIdentity> identify(std::string_view pathView) override {
    std::string path(pathView);
    if (!files.count(path)) return std::nullopt;
    return identityOf(path);
  }

  CopyIdentity checkOfferable(std::string_view pathView) override {
    std::string path(pathView);
    readFile(path, 0);
    if (links.count(path)) raiseError(err::FileNotFound, path + " is a link");
    return identityOf(path);
  }

  std::unique_ptr<CopyHold> holdCopy(std::string_view path) override;

  void removeAbandonedPartials(std::string_view hostPath) override {
    partialsRemoved.emplace_back(hostPath);
  }
  bool removeCopy(std::string_view pathView, const CopyIdentity& identity) override {
    std::string path(pathView);
    requireDirectory(path);
    if (!files.count(path)) raiseError(err::FileNotFound, path);
    if (identityOf(path) != identity) return false;
    files.erase(path);
    inodes_.erase(path);
    removed.push_back(path);
    return true;
  }

 private:
  CopyIdentity identityOf(const std::string& path) {
    auto& inode = inodes_[path];
    if (inode == 0) inode = ++lastInode_;
    return {1, inode, 0};
  }

  std::map<std::string, uint64_t> inodes_;
  uint64_t lastInode_ = 0;
};

class FakeCopyHold : public CopyHold {
 public:
  FakeCopyHold(FakeFileSystem& fs, std::string path) : fs_(fs), path_(std::move(path)) {
    ++fs_.copyHolds;
    fs_.heldCopies.push_back(path_);
    if (auto settled = fs_.settledPaths.find(path_); settled != fs_.settledPaths.end())
      path_ = settled->second;
  }
  ~FakeCopyHold() override { --fs_.copyHolds; }
  std::string copyPath() const override { return path_; }
  bool takeExclusive() override { return fs_.otherHolders[path_] == 0; }

 private:
  FakeFileSystem& fs_;
  std::string path_;
};

inline std::unique_ptr<CopyHold> FakeFileSystem::holdCopy(std::string_view path) {
  if (!copyHoldsWork) return nullptr;
  return std::make_unique<FakeCopyHold>(*this, std::string(path));
}

class FakeSharedFile : public SharedAppendFile {
 public:
  FakeSharedFile(FakeFileSystem& fs, std::string path) : fs_(fs), path_(std::move(path)) {}
  bool tryLock() override {
    ++fs_.lockTries;
    if (fs_.lockHeldElsewhere) return false;
    ++fs_.lockDepth;
    ++fs_.locks;
    return true;
  }
  void unlock() override { --fs_.lockDepth; }
  uint64_t size() override { return fs_.files[path_].size(); }
  std::string readAt(uint64_t offset, size_t count) override {
    auto& content = fs_.files[path_];
    if (offset >= content.size()) return {};
    return content.substr(offset, count);
  }
  // Takes bytes while the disk has room for what they add (a hole counts as added); a refused
  // write of `refuseWrites` takes nothing.
  WriteOutcome writeAt(uint64_t offset, std::string_view bytes) override {
    ++fs_.writes;
    if (fs_.refuseWrites > 0) {
      --fs_.refuseWrites;
      return {0, "fake write refused"};
    }
    auto& content = fs_.files[path_];
    size_t taken = 0;
    for (; taken < bytes.size(); ++taken) {
      size_t at = offset + taken;
      if (at >= content.size()) {
        size_t growth = at + 1 - content.size();
        if (growth > fs_.diskSpace) break;
        fs_.diskSpace -= growth;
        content.resize(at + 1);
      }
      content[at] = bytes[taken];
    }
    if (taken < bytes.size()) return {taken, "fake disk full at " + path_};
    return {taken, ""};
  }
  void truncate(uint64_t size) override {
    auto& content = fs_.files[path_];
    if (size < content.size()) {
      if (fs_.diskSpace != SIZE_MAX) fs_.diskSpace += content.size() - size;
      content.resize(size);
    }
  }
  std::string path() const override { return path_; }
  std::string lockPath() const override { return path_ + ".lock"; }

 private:
  FakeFileSystem& fs_;
  std::string path_;
};

inline std::unique_ptr<SharedAppendFile> FakeFileSystem::openShared(std::string_view pathView) {
  std::string path(pathView);
  requireDirectory(path);
  files.emplace(path, std::string());
  return std::make_unique<FakeSharedFile>(*this, path);
}

}  // namespace quorvine::testing
