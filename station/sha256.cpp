// sha256.cpp - see sha256.h.
#include "station/sha256.h"

#include <openssl/evp.h>

namespace drovik::station {

// Each digest byte becomes two digits, high four bits first, so 0x0A is written "0a" and the 32
// bytes of a SHA-256 make 64 characters.
std::string Sha256Hex(const std::uint8_t* bytes, std::size_t count) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes, count, digest, &length, EVP_sha256(), nullptr);
    static const char kDigits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned int i = 0; i < length; ++i) {
        hex += kDigits[digest[i] >> 4];
        hex += kDigits[digest[i] & 0xF];
    }
    return hex;
}

}  // namespace drovik::station
