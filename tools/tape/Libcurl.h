#pragma once
// libcurl's entry points that the web and object-store tapes use, found at run time: the
// library is opened by its soname when the first such tape is opened, so a restore from a drive
// or an archive file neither maps it nor relocates it and the libraries it needs. The
// declarations come from curl's headers; only the addresses are looked up.

#include <curl/curl.h>

namespace quorvine::tape {

struct Libcurl {
  decltype(&::curl_global_init) globalInit = nullptr;
  decltype(&::curl_easy_init) easyInit = nullptr;
  decltype(&::curl_easy_setopt) easySetopt = nullptr;
  decltype(&::curl_easy_cleanup) easyCleanup = nullptr;
  decltype(&::curl_easy_pause) easyPause = nullptr;
  decltype(&::curl_easy_strerror) easyStrerror = nullptr;
  decltype(&::curl_getdate) getdate = nullptr;
  decltype(&::curl_multi_init) multiInit = nullptr;
  decltype(&::curl_multi_cleanup) multiCleanup = nullptr;
  decltype(&::curl_multi_add_handle) multiAddHandle = nullptr;
  decltype(&::curl_multi_remove_handle) multiRemoveHandle = nullptr;
  decltype(&::curl_multi_perform) multiPerform = nullptr;
  decltype(&::curl_multi_poll) multiPoll = nullptr;
  decltype(&::curl_multi_info_read) multiInfoRead = nullptr;
  decltype(&::curl_slist_append) slistAppend = nullptr;
  decltype(&::curl_slist_free_all) slistFreeAll = nullptr;
};

// The entry points of the library `soname`. Raises TapeError (the tape cannot be read), naming
// the library, when it cannot be opened or lacks one of them.
Libcurl loadLibcurl(const char* soname);

// The installed libcurl's entry points, loaded and initialised on the first call.
const Libcurl& libcurl();

}  // namespace quorvine::tape
