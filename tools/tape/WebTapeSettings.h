#pragma once
// What a tape on a web server or in an object store needs besides its name, read from the
// environment as curl and the AWS tools read it:
//   TAPE_CA      a CA bundle to verify the server with instead of the system's store
//   TAPE_NETRC   the netrc file with the web server's login (default ~/.netrc)
//   AWS_ACCESS_KEY_ID, AWS_SECRET_ACCESS_KEY, AWS_SESSION_TOKEN, AWS_REGION (or
//   AWS_DEFAULT_REGION), AWS_ENDPOINT_URL, AWS_PROFILE, AWS_SHARED_CREDENTIALS_FILE,
//   AWS_CONFIG_FILE: the object store's, with ~/.aws/credentials and ~/.aws/config beside them.

#include <functional>
#include <optional>
#include <string>

#include "platform/Environment.h"

namespace quorvine::tape {

struct WebTapeSettings {
  std::optional<std::string> caBundle;
  std::optional<std::string> netrcFile;
  std::optional<std::string> home;
  std::optional<std::string> accessKey;
  std::optional<std::string> secretKey;
  std::optional<std::string> sessionToken;
  std::optional<std::string> region;
  std::optional<std::string> endpoint;
  std::optional<std::string> profile;
  std::optional<std::string> credentialsFile;
  std::optional<std::string> configFile;
};

WebTapeSettings webTapeSettings(const EnvironmentLookup& environment);

// The object store's login and address, resolved as the AWS tools resolve them: the environment
// first, then the profile ($AWS_PROFILE, else "default") in the shared credentials and config
// files. Raises TapeError(usage) when no access key can be found.
struct ObjectStoreAccess {
  std::string accessKey;
  std::string secretKey;
  std::string sessionToken;  // empty: none
  std::string region;        // us-east-1 unless told
  std::string endpoint;      // AWS_ENDPOINT_URL, else AWS's own for the region
};
ObjectStoreAccess objectStoreAccess(const WebTapeSettings& settings);

// The object's URL: path-style against an endpoint, virtual-hosted at AWS itself.
std::string objectUrl(const ObjectStoreAccess& access, const std::string& bucket,
                      const std::string& key);

}  // namespace quorvine::tape
