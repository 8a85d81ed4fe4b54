/*
 * Opens a shared library at run time and fills a table of function pointers from it. loadLibcurl()
 * looks the entries up one by one and either returns a complete table or raises, so callers need
 * not test single pointers. libcurl() keeps one such table for the whole process.
 */
#include "tools/tape/Libcurl.h"

#include <dlfcn.h>

#include <string>

#include "tools/tape/TapeError.h"

namespace quorvine::tape {

namespace {

[[noreturn]] void cannotLoad(const char* soname, const std::string& why) {
  fail(ExitCode::archiveUnreadable,
       std::string("cannot load ") + soname + ", which web and object-store tapes need: " + why);
}

// The type comes from the field passed in. The compiler cannot check that the name belongs to that
// field, so each pair in loadLibcurl() has to match.
template <typename Function>
void resolve(void* library, const char* soname, const char* name, Function& function) {
  function = reinterpret_cast<Function>(dlsym(library, name));
  if (function == nullptr) {
    dlclose(library);
    cannotLoad(soname, std::string("it has no ") + name);
  }
}

}  // namespace

Libcurl loadLibcurl(const char* soname) {
  void* library = dlopen(soname, RTLD_LAZY | RTLD_LOCAL);
  if (library == nullptr) {
    // dlerror() clears its message when read, so it is called once and the result kept.
    const char* why = dlerror();
    cannotLoad(soname, why != nullptr ? why : "not found");
  }
  Libcurl entries;
  resolve(library, soname, "curl_global_init", entries.globalInit);
  resolve(library, soname, "curl_easy_init", entries.easyInit);
  resolve(library, soname, "curl_easy_setopt", entries.easySetopt);
  resolve(library, soname, "curl_easy_cleanup", entries.easyCleanup);
  resolve(library, soname, "curl_easy_pause", entries.easyPause);
  resolve(library, soname, "curl_easy_strerror", entries.easyStrerror);
  resolve(library, soname, "curl_getdate", entries.getdate);
  resolve(library, soname, "curl_multi_init", entries.multiInit);
  resolve(library, soname, "curl_multi_cleanup", entries.multiCleanup);
  resolve(library, soname, "curl_multi_add_handle", entries.multiAddHandle);
  resolve(library, soname, "curl_multi_remove_handle", entries.multiRemoveHandle);
  resolve(library, soname, "curl_multi_perform", entries.multiPerform);
  resolve(library, soname, "curl_multi_poll", entries.multiPoll);
  resolve(library, soname, "curl_multi_info_read", entries.multiInfoRead);
  resolve(library, soname, "curl_slist_append", entries.slistAppend);
  resolve(library, soname, "curl_slist_free_all", entries.slistFreeAll);
  // The library stays loaded for the rest of the run.
  return entries;
}

const Libcurl& libcurl() {
  // A failed load raises out of the initialiser, so the next call tries again.
  static const Libcurl loaded = [] {
    Libcurl entries = loadLibcurl(QUORVINE_LIBCURL_SONAME);
    // curl wants its global set-up before other use; inside the static's initialiser it runs
    // before a caller can get the table, even with several threads.
    entries.globalInit(CURL_GLOBAL_DEFAULT);
    return entries;
  }();
  return loaded;
}

}  // namespace quorvine::tape
