// libcurl is opened only for web and object-store tapes: a library that cannot be opened, or
// one that is not libcurl, is a tape error that names it, never a crash.

#include <gtest/gtest.h>

#include "tools/tape/Libcurl.h"
#include "tools/tape/TapeError.h"

namespace quorvine::tooltest {
namespace {

TEST(Libcurl, ALibraryThatCannotServeIsATapeErrorNamingIt) {
  struct Case {
    const char* soname;
    const char* why;
  };
  const Case cases[] = {
      {"libquorvine-absent-curl.so.4", "libquorvine-absent-curl.so.4"},
      // Present (tape links it), but without curl's entry points.
      {"libz.so.1", "it has no curl_global_init"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.soname);
    try {
      tape::loadLibcurl(c.soname);
      ADD_FAILURE() << "loaded";
    } catch (const tape::TapeError& error) {
      EXPECT_EQ(error.code(), tape::ExitCode::archiveUnreadable);
      const std::string text = error.what();
      EXPECT_NE(text.find(std::string("cannot load ") + c.soname +
                          ", which web and object-store tapes need: "),
                std::string::npos)
          << text;
      EXPECT_NE(text.find(c.why), std::string::npos) << text;
    }
  }
}

}  // namespace
}  // namespace quorvine::tooltest
