#pragma once
// Password files in the htpasswd format ("user:$apr1$..."), as nginx's auth_basic and squid's
// basic_ncsa_auth helper read them. The hash is made by `openssl passwd -apr1`.
#include <string>

namespace orv::test {

inline constexpr const char* kOpensslBinary = "/usr/bin/openssl";

// Writes (replaces) path with one line for user. False, with the reason in why, when openssl
// cannot be run or the file cannot be written. The file is readable by everyone, since the
// servers read it after dropping to an unprivileged user.
bool WriteHtpasswd(const std::string& path, const std::string& user, const std::string& password,
                   std::string& why);

}  // namespace orv::test
