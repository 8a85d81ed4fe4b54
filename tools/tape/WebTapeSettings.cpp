/*
 * Collects the settings for web tapes from the environment and works out the object store's login,
 * region and address from them. webTapeSettings() only records what is set; objectStoreAccess()
 * later fills the gaps from the profile's INI sections, and objectUrl() builds the address from
 * its result.
 */
#include "tools/tape/WebTapeSettings.h"

#include <fstream>
#include <map>

#include "tools/tape/TapeError.h"

namespace quorvine::tape {

namespace {

// A variable that is set but empty counts as unset, so the fallbacks still apply: an empty
// AWS_REGION gives way to AWS_DEFAULT_REGION.
std::optional<std::string> nonEmpty(const std::optional<std::string>& value) {
  if (value && !value->empty()) return value;
  return std::nullopt;
}

std::string trimmed(const std::string& text) {
  // Trimming "\r" lets files with Windows line ends work.
  const auto first = text.find_first_not_of(" \t\r");
  if (first == std::string::npos) return "";
  const auto last = text.find_last_not_of(" \t\r");
  return text.substr(first, last - first + 1);
}

// The `key = value` lines of one section of an INI file such as ~/.aws/credentials.
std::map<std::string, std::string> iniSection(const std::string& path, const std::string& name) {
  std::map<std::string, std::string> values;
  // A file that cannot be opened gives no lines and so an empty map; the callers decide whether
  // that matters.
  std::ifstream in(path);
  std::string line;
  bool inside = false;
  while (std::getline(in, line)) {
    const std::string text = trimmed(line);
    if (text.empty() || text[0] == '#' || text[0] == ';') continue;
    if (text.front() == '[' && text.back() == ']') {
      inside = trimmed(text.substr(1, text.size() - 2)) == name;
      continue;
    }
    // The split is at the first '=', so a value may contain more of them. A key given twice keeps
    // its last value.
    const auto equals = text.find('=');
    if (inside && equals != std::string::npos) {
      values[trimmed(text.substr(0, equals))] = trimmed(text.substr(equals + 1));
    }
  }
  return values;
}

std::string valueOr(const std::map<std::string, std::string>& values, const char* key) {
  const auto it = values.find(key);
  return it == values.end() ? std::string() : it->second;
}

}  // namespace

WebTapeSettings webTapeSettings(const EnvironmentLookup& environment) {
  WebTapeSettings s;
  s.caBundle = nonEmpty(environment("TAPE_CA"));
  s.netrcFile = nonEmpty(environment("TAPE_NETRC"));
  s.home = nonEmpty(environment("HOME"));
  s.accessKey = nonEmpty(environment("AWS_ACCESS_KEY_ID"));
  s.secretKey = nonEmpty(environment("AWS_SECRET_ACCESS_KEY"));
  s.sessionToken = nonEmpty(environment("AWS_SESSION_TOKEN"));
  s.region = nonEmpty(environment("AWS_REGION"));
  if (!s.region) s.region = nonEmpty(environment("AWS_DEFAULT_REGION"));
  s.endpoint = nonEmpty(environment("AWS_ENDPOINT_URL"));
  s.profile = nonEmpty(environment("AWS_PROFILE"));
  s.credentialsFile = nonEmpty(environment("AWS_SHARED_CREDENTIALS_FILE"));
  s.configFile = nonEmpty(environment("AWS_CONFIG_FILE"));
  return s;
}

ObjectStoreAccess objectStoreAccess(const WebTapeSettings& settings) {
  ObjectStoreAccess access;
  const std::string home = settings.home.value_or("");
  const std::string profile = settings.profile.value_or("default");
  // Both keys must be set, or the environment's login is passed over entirely. The session token
  // comes from the same source as the keys, because it belongs to that pair.
  if (settings.accessKey && settings.secretKey) {
    access.accessKey = *settings.accessKey;
    access.secretKey = *settings.secretKey;
    access.sessionToken = settings.sessionToken.value_or("");
  } else {
    const std::string file = settings.credentialsFile.value_or(home + "/.aws/credentials");
    const auto values = iniSection(file, profile);
    access.accessKey = valueOr(values, "aws_access_key_id");
    access.secretKey = valueOr(values, "aws_secret_access_key");
    access.sessionToken = valueOr(values, "aws_session_token");
    if (access.accessKey.empty() || access.secretKey.empty()) {
      fail(ExitCode::usage,
           "no access key for the object store: set AWS_ACCESS_KEY_ID and "
           "AWS_SECRET_ACCESS_KEY, or give profile \"" +
               profile + "\" in " + file);
    }
  }
  const std::string configFile = settings.configFile.value_or(home + "/.aws/config");
  // The two files name sections differently: profile "backup" is [backup] in the credentials file
  // but [profile backup] in the config file. Only "default" is written the same in both.
  const auto config = iniSection(configFile, profile == "default" ? profile : "profile " + profile);
  access.region = settings.region.value_or(valueOr(config, "region"));
  if (access.region.empty()) access.region = "us-east-1";
  // Trailing slashes are dropped because objectUrl() adds its own. An endpoint that stays empty
  // selects AWS's address.
  access.endpoint = settings.endpoint.value_or(valueOr(config, "endpoint_url"));
  while (!access.endpoint.empty() && access.endpoint.back() == '/') access.endpoint.pop_back();
  return access;
}

std::string objectUrl(const ObjectStoreAccess& access, const std::string& bucket,
                      const std::string& key) {
  if (!access.endpoint.empty()) return access.endpoint + "/" + bucket + "/" + key;
  return "https://" + bucket + ".s3." + access.region + ".amazonaws.com/" + key;
}

}  // namespace quorvine::tape
