// Digests of texts in the forms that settings files store.
#pragma once

#include <string>
#include <string_view>

namespace qs {

// The Base64 text of the MD5 digest of the bytes (the stored form of a
// configuration's lock password).
std::string md5Base64(std::string_view bytes);

// Standard Base64 (RFC 4648, with padding).
std::string base64Encode(std::string_view bytes);

} // namespace qs
