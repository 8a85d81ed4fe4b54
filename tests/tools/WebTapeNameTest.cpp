// Which tape names are web and bucket tapes, what they are taken apart into, and the local
// names their locks and catalogues go by.

#include <gtest/gtest.h>

#include "tools/tape/TapeError.h"
#include "tools/tape/WebTapeName.h"
#include "tools/tape/WebTapeSettings.h"

namespace quorvine::tooltest {
namespace {

using tape::WebTapeName;

TEST(WebTapeName, TakesApartWebAndBucketNames) {
  struct Case {
    const char* name;
    std::optional<WebTapeName> parsed;
    const char* fileName;
  };
  const Case cases[] = {
      {"https://backup.example.net/bbs/files.tar",
       WebTapeName{WebTapeName::Kind::http, "https://backup.example.net/bbs/files.tar",
                   "backup.example.net", "/bbs/files.tar"},
       "https.backup.example.net:_bbs_files.tar"},
      {"http://127.0.0.1:8080/a_b.tar",
       WebTapeName{WebTapeName::Kind::http, "http://127.0.0.1:8080/a_b.tar", "127.0.0.1:8080",
                   "/a_b.tar"},
       "http.127.0.0.1:8080:_a%5Fb.tar"},
      {"s3://bbs-backup/nightly/files.tar",
       WebTapeName{WebTapeName::Kind::s3, "", "bbs-backup", "nightly/files.tar"},
       "s3.bbs-backup:_nightly_files.tar"},
      {"/srv/backup/files.tar", std::nullopt, ""},
      {"backup:/dev/nst0", std::nullopt, ""},
      {"ftp://host/files.tar", std::nullopt, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto parsed = tape::parseWebTapeName(c.name);
    EXPECT_EQ(parsed, c.parsed);
    if (parsed) {
      EXPECT_EQ(tape::webTapeFileName(*parsed), c.fileName);
    }
  }
}

TEST(WebTapeName, RefusesNamesItCannotUseAndShowsNoLogin) {
  struct Case {
    const char* name;
    const char* message;
  };
  const Case cases[] = {
      {"https:///files.tar", "the tape name \"https:///files.tar\" names no host"},
      {"https://host", "the tape name \"https://host\" names no archive file"},
      {"https://host/", "the tape name \"https://host/\" names no archive file"},
      {"s3://bucket", "the tape name \"s3://bucket\" names no key in the bucket"},
      {"s3:///key", "the tape name \"s3:///key\" names no bucket"},
      {"https://host/my files.tar",
       "the tape name \"https://host/my files.tar\" holds a blank or a control character "
       "(write them as %XX)"},
      {"https://sysop:s3cret@host/files.tar",
       "the tape name \"https://...@host/files.tar\" holds a login; put it in ~/.netrc or "
       "$TAPE_NETRC instead"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      tape::parseWebTapeName(c.name);
      ADD_FAILURE() << "accepted";
    } catch (const tape::TapeError& error) {
      EXPECT_EQ(error.code(), tape::ExitCode::usage);
      EXPECT_STREQ(error.what(), c.message);
    }
  }
}

// Path-style under an endpoint, virtual-hosted at AWS; the region from the environment before
// the config file, us-east-1 without either.
TEST(WebTapeName, BucketUrlFollowsTheStoreSettings) {
  tape::WebTapeSettings settings;
  settings.accessKey = "AKID";
  settings.secretKey = "secret";
  settings.home = "/nonexistent";
  auto access = tape::objectStoreAccess(settings);
  EXPECT_EQ(access.region, "us-east-1");
  EXPECT_EQ(tape::objectUrl(access, "bbs", "a/files.tar"),
            "https://bbs.s3.us-east-1.amazonaws.com/a/files.tar");
  settings.region = "eu-central-003";
  settings.endpoint = "https://s3.eu-central-003.backblazeb2.com/";
  access = tape::objectStoreAccess(settings);
  EXPECT_EQ(tape::objectUrl(access, "bbs", "a/files.tar"),
            "https://s3.eu-central-003.backblazeb2.com/bbs/a/files.tar");
}

}  // namespace
}  // namespace quorvine::tooltest
