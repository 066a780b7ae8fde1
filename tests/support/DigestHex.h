#pragma once
// Digests of bytes in lower-case hex, as manifests and download checks write them.
#include <openssl/evp.h>

#include <cstdio>
#include <string>

namespace kelvo::testing {

inline std::string digestHex(const std::string &bytes, const EVP_MD *type) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, type, nullptr);
    std::string hex;
    char two[3];
    for (unsigned int i = 0; i < length; ++i) {
        std::snprintf(two, sizeof two, "%02x", digest[i]);
        hex += two;
    }
    return hex;
}

inline std::string md5Hex(const std::string &bytes) {
    return digestHex(bytes, EVP_md5());
}
inline std::string sha256(const std::string &bytes) {
    return digestHex(bytes, EVP_sha256());
}

} // namespace kelvo::testing
