// Restoring members of the shared 2 GiB archive as the door asks for them
// (`tape restore \NAME DEST /v=1`): the last 64 MiB member through the catalogue beside dd
// copying the same bytes durably, warm and cold; beside a scan of the archive as a stream
// that cannot seek; and tape's peak memory for a 1 GiB member beside a 1 MiB one.

#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "bench/Benches.h"
#include "bench/PageCache.h"
#include "bench/Pairs.h"
#include "bench/SharedArchive.h"
#include "bench/Spawn.h"
#include "tests/e2e/Harness.h"
#include "tests/tools/WebServers.h"

namespace bench {

namespace {

// tape and dd do the same kernel work on a restore, and the flushes of this disk swing by a
// third from one pair to the next: the medians need this many pairs to settle.
const int kWarmPairs = pairCount(24);
const int kColdPairs = pairCount(12);
const int kScanPairs = pairCount(9);

struct Commands {
  Environment withCatalogue;
  Environment noCatalogue;
  std::vector<std::string> tapeRestore;            // the door's command line, /v=1
  std::vector<std::string> tapeRestoreUnverified;  // the same without /v=1
  std::vector<std::string> dd;                     // the same bytes, durably, nothing else
  // dd, then the copy read back from the disk past the page cache, as /v=1 reads it back.
  std::vector<std::string> ddReadBack;
  std::string dest;
  std::string ddDest;
};

Commands commandsFor(const SharedArchive& archive) {
  const std::string out = archive.dir + "/out";
  std::filesystem::create_directories(out);
  Commands c;
  // The door always gives tape its error file; the bench gives it one of its own.
  const std::string errors = archive.dir + "/tape-messages.txt";
  c.withCatalogue = {
      {"TAPE", archive.path}, {"TAPE_INDEX", archive.catalogue}, {"QUORVINE_ERRORS", errors}};
  c.noCatalogue = {{"TAPE", archive.path},
                   {"TAPE_INDEX", archive.dir + "/none.idx"},
                   {"QUORVINE_ERRORS", errors}};
  c.dest = out + "/LAST.BIN";
  c.ddDest = out + "/LAST.dd";
  c.tapeRestore = {tapeProgram(), "restore", "\\LAST.BIN", c.dest, "/v=1"};
  c.dd = {installed("dd"),
          "if=" + archive.path,
          "of=" + c.ddDest,
          "bs=1M",
          "iflag=skip_bytes,count_bytes",
          "skip=" + std::to_string(archive.last.dataOffset),
          "count=" + std::to_string(archive.last.size),
          "conv=fsync",
          "status=none"};
  c.tapeRestoreUnverified = {tapeProgram(), "restore", "\\LAST.BIN", c.dest};
  std::string copy;
  for (const std::string& word : c.dd) copy += bench::quoted(word) + " ";
  c.ddReadBack = {"/bin/sh", "-c",
                  copy + "&& " + bench::quoted(installed("dd")) + " if=" + bench::quoted(c.ddDest) +
                      " of=/dev/null bs=1M iflag=direct status=none"};
  return c;
}

// A command as the table shows it: the scratch paths by their roles.
std::string shown(const std::vector<std::string>& words, const SharedArchive& archive) {
  std::string out;
  for (std::string word : words) {
    for (const auto& [path, role] : {std::pair{archive.path, std::string("ARCHIVE")},
                                     std::pair{archive.dir + "/out/", std::string("DESTDIR/")}}) {
      for (auto at = word.find(path); at != std::string::npos; at = word.find(path, at))
        word.replace(at, path.size(), role);
    }
    if (!out.empty()) out += " ";
    out += word;
  }
  return out;
}

std::string readBackShown(const Commands& c, const SharedArchive& archive) {
  return shown(c.dd, archive) + " && " +
         shown({installed("dd"), "if=" + c.ddDest, "of=/dev/null", "bs=1M", "iflag=direct",
                "status=none"},
               archive) +
         " (one /bin/sh -c)";
}

// One restore with what it says read back: it must have gone through the catalogue, or the rows
// would time a scan and call it the catalogue's.
void checkThroughCatalogue(const std::vector<std::string>& argv, Environment env,
                           const std::string& scratch) {
  const std::string said = scratch + "/catalogue-check.txt";
  std::string command;
  for (const std::string& word : argv) command += quoted(word) + " ";
  for (auto& [name, value] : env)
    if (name == "QUORVINE_ERRORS") value = said;
  std::remove(said.c_str());
  runToEnd({"/bin/sh", "-c", command + ">>" + quoted(said) + " 2>&1"}, "", env);
  const std::string text = e2e::readFile(said);
  if (text.find("through the catalogue") == std::string::npos)
    throw std::runtime_error("tape did not restore through the catalogue: " + text);
}

void checkSameBytes(const Commands& c) {
  if (e2e::readFile(c.dest) != e2e::readFile(c.ddDest))
    throw std::runtime_error("tape restored other bytes than dd copied");
}

// Before a cold run: the cache emptied, then both programs loaded again, so that what is
// cold is the archive (and the destination), the same for both sides.
std::function<double()> cold(const std::vector<std::string>& argv, const Environment& env) {
  return [argv, env] {
    if (const auto why = dropPageCache()) throw std::runtime_error(*why);
    runToEnd({tapeProgram(), "--help"}, "", {}, true);
    runToEnd({installed("dd"), "--version"}, "");
    return runToEnd(argv, "", env).seconds;
  };
}

// A warm run, timed from a settled file system.
double settledRun(const std::vector<std::string>& argv, const std::string& workDir,
                  const Environment& env = {}) {
  settleFileSystems();
  return runToEnd(argv, workDir, env).seconds;
}

std::string ms(double seconds) {
  return fixed(seconds * 1000, 1) + " ms";
}

Row pairRow(const std::string& measure, const Pairs& pairs, const std::string& anchorName,
            const std::string& goalText, double goal, const std::string& anchorCommand) {
  const RatioSummary ratio = summarize(ratios(pairs));
  Row row;
  row.measure = measure;
  row.door = "median " + ms(median(pairs.door));
  row.anchor = anchorName + " median " + ms(median(pairs.anchor));
  row.ratio = ratio.text();
  row.goal = goalText;
  row.verdict = verdictOf(ratio.median <= goal);
  row.anchorCommand = anchorCommand;
  return row;
}

}  // namespace

std::vector<Row> restoreRows() {
  const SharedArchive& archive = sharedArchive();
  const Commands c = commandsFor(archive);
  const std::string what = "Catalogue restore of the last 64 MiB of " + archive.sizeText;
  const std::string goal = "<= 1.0x dd conv=fsync + read-back";
  auto warmTape = [&] { return settledRun(c.tapeRestore, "", c.withCatalogue); };
  auto warmDd = [&] { return settledRun(c.ddReadBack, ""); };
  std::vector<Row> rows;

  attempt(rows, what + ", warm", goal, [&] {
    checkThroughCatalogue(c.tapeRestore, c.withCatalogue, archive.dir);
    warmTape();  // the archive's member and both programs in the page cache
    warmDd();
    checkSameBytes(c);
    const Pairs warm = interleaved(kWarmPairs, warmTape, warmDd);
    return std::vector<Row>{pairRow(what + ", /v=1, warm, " + std::to_string(kWarmPairs) + " pairs",
                                    warm, "dd + read-back", goal, 1.0, readBackShown(c, archive))};
  });

  attempt(rows, what + ", cold", goal, [&] {
    if (const auto why = dropPageCache())
      throw std::runtime_error("cannot empty the page cache here: " + *why);
    const Pairs coldPairs =
        interleaved(kColdPairs, cold(c.tapeRestore, c.withCatalogue), cold(c.ddReadBack, {}));
    checkSameBytes(c);
    return std::vector<Row>{
        pairRow(what + ", /v=1, cold, " + std::to_string(kColdPairs) + " pairs", coldPairs,
                "dd + read-back", goal, 1.0,
                "sync; echo 3 >/proc/sys/vm/drop_caches; tape --help; dd --version; " +
                    readBackShown(c, archive))};
  });

  const std::string plainGoal = "<= 1.0x dd conv=fsync";
  attempt(rows, what + " without /v=1, warm", plainGoal, [&] {
    auto unverified = [&] { return settledRun(c.tapeRestoreUnverified, "", c.withCatalogue); };
    checkThroughCatalogue(c.tapeRestoreUnverified, c.withCatalogue, archive.dir);
    unverified();
    warmDd();
    const Pairs warm = interleaved(kWarmPairs, unverified, [&] { return settledRun(c.dd, ""); });
    checkSameBytes(c);
    return std::vector<Row>{
        pairRow(what + ", without /v=1, warm, " + std::to_string(kWarmPairs) + " pairs", warm, "dd",
                plainGoal, 1.0, shown(c.dd, archive))};
  });

  // The stream scan reads the whole archive from a pipe, as any reader of a stream must, and
  // then makes its copy durable as the restore does.
  const std::string scanDir = archive.dir + "/scan";
  std::filesystem::create_directories(scanDir);
  const std::string tar = installed("tar");
  const std::string scanCommand =
      "cat " + quoted(archive.path) + " | " + tar + " xf - LAST.BIN && sync LAST.BIN";
  const std::vector<std::string> scanArgs = {"/bin/sh", "-c", scanCommand};
  for (const bool isCold : {false, true}) {
    const std::string temperature = isCold ? "cold" : "warm";
    attempt(rows, "Stream scan / catalogue restore, " + temperature, "scan >= 10x slower", [&] {
      if (isCold) {
        if (const auto why = dropPageCache())
          throw std::runtime_error("cannot empty the page cache here: " + *why);
      }
      const Pairs scan = interleaved(
          kScanPairs,
          isCold ? cold(c.tapeRestore, c.withCatalogue) : std::function<double()>(warmTape), [&] {
            if (isCold) {
              if (const auto why = dropPageCache()) throw std::runtime_error(*why);
              runToEnd({tar, "--version"}, "");
            }
            return isCold ? runToEnd(scanArgs, scanDir).seconds : settledRun(scanArgs, scanDir);
          });
      const RatioSummary speedUp = summarize(inverseRatios(scan));
      Row row;
      row.measure = "Stream scan for the last member / catalogue restore, " + temperature + ", " +
                    std::to_string(kScanPairs) + " pairs";
      row.door = "catalogue median " + ms(median(scan.door));
      row.anchor = "scan median " + ms(median(scan.anchor));
      row.ratio = speedUp.text();
      row.goal = "scan >= 10x slower";
      row.verdict = verdictOf(speedUp.median >= 10);
      row.anchorCommand =
          std::string(isCold ? "sync; echo 3 >/proc/sys/vm/drop_caches; tar --version; " : "") +
          "cat ARCHIVE | tar xf - LAST.BIN && sync LAST.BIN";
      return std::vector<Row>{row};
    });
  }

  attempt(rows, "tape restore without catalogue", "reference", [&] {
    const std::vector<std::string> tarExtract = {
        "/bin/sh", "-c", tar + " xf " + quoted(archive.path) + " LAST.BIN && sync LAST.BIN"};
    const Pairs noCatalogue = interleaved(
        kScanPairs, [&] { return settledRun(c.tapeRestore, "", c.noCatalogue); },
        [&] { return settledRun(tarExtract, scanDir); });
    Row row =
        pairRow("tape restore without catalogue (seeking scan), warm, " +
                    std::to_string(kScanPairs) + " pairs",
                noCatalogue, "GNU tar", "reference", 0, "tar xf ARCHIVE LAST.BIN && sync LAST.BIN");
    row.verdict = Verdict::reference;
    return std::vector<Row>{row};
  });
  return rows;
}

std::vector<Row> tapeMemoryRows() {
  const SharedArchive& archive = sharedArchive();
  const std::string out = archive.dir + "/memory";
  std::filesystem::create_directories(out);
  const Environment env = {{"TAPE", archive.path},
                           {"TAPE_INDEX", archive.catalogue},
                           {"QUORVINE_ERRORS", archive.dir + "/tape-messages.txt"}};
  auto peakOf = [&](const std::string& name) {
    const long kib =
        runToEnd({tapeProgram(), "restore", "\\" + name, out + "/" + name, "/v=1"}, "", env)
            .peakResidentKiB;
    if (kib <= 0) throw std::runtime_error("wait4 reported no peak memory for tape");
    return kib;
  };
  const long small = peakOf("SMALL.BIN");
  const long huge = peakOf("HUGE.BIN");
  Row row;
  row.measure = "tape restore peak memory (ru_maxrss), " + std::to_string(archive.huge.size >> 20) +
                " MiB member, /v=1";
  row.door = fixed(huge / 1024.0, 2) + " MiB";
  row.anchor = "1 MiB member " + fixed(small / 1024.0, 2) + " MiB";
  row.ratio = ratioText(static_cast<double>(huge) / static_cast<double>(small));
  row.goal = "tape < 10 MiB";
  row.verdict = verdictOf(huge < 10 * 1024);
  row.anchorCommand = "tape restore \\SMALL.BIN DEST /v=1 (same archive and catalogue)";
  return {row};
}

// The stand-in for ssh on "another machine": ignores the host (and -l USER) and runs the
// remote command here, as the remote-tape tests do.
std::string remoteShellStandIn(const std::string& dir) {
  const std::string script = dir + "/rsh-stand-in";
  std::ofstream(script) << "#!/bin/sh\n"
                           "# Stands in for ssh: ignores the host, runs the remote command here.\n"
                           "for last; do :; done\n"
                           "exec \"$last\"\n";
  chmod(script.c_str(), 0755);
  return script;
}

std::vector<Row> remoteTapeRows() {
  const SharedArchive& archive = sharedArchive();
  const Commands c = commandsFor(archive);
  const std::string server = "/usr/sbin/rmt-tar";  // GNU tar's rmt, what /etc/rmt is on Debian
  if (access(server.c_str(), X_OK) != 0)
    throw std::runtime_error("needs GNU tar's rmt (" + server + ")");
  Environment remote = {{"TAPE", "localhost:" + archive.path},
                        {"TAPE_INDEX", archive.dir + "/remote.idx"},
                        {"RSH", remoteShellStandIn(archive.dir)},
                        {"TAPE_RMT", server},
                        {"QUORVINE_ERRORS", archive.dir + "/tape-messages.txt"}};
  runToEnd({tapeProgram(), "index"}, "", remote);
  checkThroughCatalogue(c.tapeRestore, remote, archive.dir);
  const std::string remoteDest = archive.dir + "/out/REMOTE.BIN";
  const std::vector<std::string> remoteRestore = {tapeProgram(), "restore", "\\LAST.BIN",
                                                  remoteDest, "/v=1"};
  auto throughRmt = [&] { return settledRun(remoteRestore, "", remote); };
  auto local = [&] { return settledRun(c.tapeRestore, "", c.withCatalogue); };
  throughRmt();
  local();
  if (e2e::readFile(remoteDest) != e2e::readFile(c.dest))
    throw std::runtime_error("the restore through rmt gave other bytes");
  const Pairs pairs = interleaved(kWarmPairs, throughRmt, local);
  Row row = pairRow("Catalogue restore of the last 64 MiB of " + archive.sizeText +
                        " through rmt on the loopback, /v=1, warm, " + std::to_string(kWarmPairs) +
                        " pairs",
                    pairs, "local file", "reference (no goal set)", 0,
                    "TAPE=ARCHIVE tape restore \\LAST.BIN DEST /v=1 with its catalogue; the row's "
                    "own: TAPE=localhost:ARCHIVE RSH=stand-in (runs the remote command here) "
                    "TAPE_RMT=" +
                        server + " with a catalogue made through rmt");
  row.verdict = Verdict::reference;
  return {row};
}

// The file set of a directory tree (an LTFS volume, a NAS mount): the archive's 2 GiB as its
// first file (a hard link, no second copy on the disk) and its last 64 MiB member as a file of
// its own in another area, restored through the tree's catalogue.
std::vector<Row> treeRestoreRows() {
  const SharedArchive& archive = sharedArchive();
  const Commands c = commandsFor(archive);
  const std::string tree = archive.dir + "/tree";
  std::filesystem::remove_all(tree);
  std::filesystem::create_directories(tree + "/files/bulk");
  std::filesystem::create_directories(tree + "/files/games");
  std::filesystem::create_hard_link(archive.path, tree + "/files/bulk/ARCHIVE.TAR");
  settledRun(c.tapeRestore, "", c.withCatalogue);  // LAST.BIN, from the archive itself
  const std::string source = tree + "/files/games/LAST.BIN";
  std::filesystem::copy_file(c.dest, source);
  const Environment onTree = {{"TAPE", tree},
                              {"TAPE_INDEX", archive.dir + "/tree.idx"},
                              {"QUORVINE_ERRORS", archive.dir + "/tape-messages.txt"}};
  runToEnd({tapeProgram(), "index"}, "", onTree);
  checkThroughCatalogue(c.tapeRestore, onTree, archive.dir);
  const std::string copy = archive.dir + "/out/LAST.cp";
  const std::vector<std::string> cpCmp = {"/bin/sh", "-c",
                                          quoted(installed("cp")) + " " + quoted(source) + " " +
                                              quoted(copy) + " && " + quoted(installed("cmp")) +
                                              " " + quoted(source) + " " + quoted(copy)};
  auto fromTree = [&] { return settledRun(c.tapeRestore, "", onTree); };
  auto copied = [&] { return settledRun(cpCmp, ""); };
  fromTree();
  copied();
  if (e2e::readFile(c.dest) != e2e::readFile(copy))
    throw std::runtime_error("the restore from the tree gave other bytes than cp");
  const Pairs pairs = interleaved(kWarmPairs, fromTree, copied);
  std::vector<Row> rows = {
      pairRow("Catalogue restore of the last 64 MiB of a " + archive.sizeText +
                  " directory tree, /v=1, warm, " + std::to_string(kWarmPairs) + " pairs",
              pairs, "cp + cmp", "<= 1.2x cp + cmp", 1.2,
              "cp TREE/files/games/LAST.BIN DESTDIR/LAST.cp && cmp TREE/files/games/LAST.BIN "
              "DESTDIR/LAST.cp; the row's own: TAPE=TREE with its catalogue")};
  // /v=1 reads the copy back from the disk (its cached pages dropped), cmp from the page
  // cache: the same restore without /v=1 shows what the copy itself costs.
  std::vector<std::string> unverified = c.tapeRestore;
  unverified.pop_back();
  auto copyOnly = [&] { return settledRun(unverified, "", onTree); };
  Row reference = pairRow("The same without /v=1 (the copy, flushed to disk), warm, " +
                              std::to_string(kWarmPairs) + " pairs",
                          interleaved(kWarmPairs, copyOnly, copied), "cp + cmp",
                          "reference (no goal set)", 0, "as above, tape without /v=1");
  reference.verdict = Verdict::reference;
  rows.push_back(reference);
  return rows;
}

// The same catalogue restore from nginx on the loopback over http, beside curl fetching the
// member's byte range from the same server and making it durable.
std::vector<Row> webTapeRows() {
  const SharedArchive& archive = sharedArchive();
  const Commands c = commandsFor(archive);
  const std::string curl = installed("curl");
  if (access("/usr/sbin/nginx", X_OK) != 0) throw std::runtime_error("needs nginx (nginx-light)");
  const quorvine::tooltest::Nginx nginx({archive.dir, "", ""});
  const std::string url = nginx.url("/" + std::filesystem::path(archive.path).filename().string());
  Environment web = {{"TAPE", url},
                     {"TAPE_INDEX", archive.dir + "/web.idx"},
                     {"QUORVINE_ERRORS", archive.dir + "/tape-messages.txt"}};
  runToEnd({tapeProgram(), "index"}, "", web);
  checkThroughCatalogue(c.tapeRestore, web, archive.dir);
  const std::string range = std::to_string(archive.last.dataOffset) + "-" +
                            std::to_string(archive.last.dataOffset + archive.last.size - 1);
  const std::string curlDest = archive.dir + "/out/LAST.curl";
  const std::vector<std::string> fetch = {"/bin/sh", "-c",
                                          curl + " -sS -r " + range + " -o " + quoted(curlDest) +
                                              " " + quoted(url) + " && sync " + quoted(curlDest)};
  auto throughNginx = [&] { return settledRun(c.tapeRestore, "", web); };
  auto curlRange = [&] { return settledRun(fetch, ""); };
  throughNginx();
  curlRange();
  if (e2e::readFile(c.dest) != e2e::readFile(curlDest))
    throw std::runtime_error("the restore through nginx gave other bytes than curl -r");
  const Pairs pairs = interleaved(kWarmPairs, throughNginx, curlRange);
  return {pairRow("Catalogue restore of the last 64 MiB of " + archive.sizeText +
                      " through nginx on the loopback (http), /v=1, warm, " +
                      std::to_string(kWarmPairs) + " pairs",
                  pairs, "curl -r", "<= 1.2x curl -r", 1.2,
                  "curl -sS -r " + range + " -o DESTDIR/LAST.curl http://127.0.0.1:PORT/" +
                      std::filesystem::path(archive.path).filename().string() +
                      " && sync DESTDIR/LAST.curl (the same nginx, TAPE=that URL)")};
}

}  // namespace bench
