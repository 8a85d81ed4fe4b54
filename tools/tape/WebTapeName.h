#pragma once
// Which tape names mean an archive on a web server or in an object store's bucket:
// `http://HOST/PATH`, `https://HOST/PATH` and `s3://BUCKET/KEY`. The bucket's address comes from
// the object store's settings (AWS_ENDPOINT_URL, AWS_REGION), so an s3 name is made a URL only
// when it is opened.

#include <optional>
#include <string>
#include <string_view>

namespace quorvine::tape {

struct WebTapeName {
  enum class Kind { http, s3 };
  Kind kind = Kind::http;
  std::string url;   // http: the name as given; s3: empty until the store is known
  std::string host;  // http: HOST[:PORT]; s3: the bucket
  std::string path;  // http: /PATH; s3: the key
  bool operator==(const WebTapeName&) const = default;
};

// Nothing for a name of another kind. A web name that cannot be used (no host, no path, a
// password in it, a blank or a control character) raises TapeError(usage).
std::optional<WebTapeName> parseWebTapeName(std::string_view name);

// The web tape as one local file name ("https.HOST:_PATH"), for the lock and the catalogue that
// stand for it on this machine. Different tapes give different names.
std::string webTapeFileName(const WebTapeName& name);

}  // namespace quorvine::tape
