// Digests through the PDF library's crypto provider (the library is linked
// for the PDF finishing anyway).
#include "services/digest.h"

#include <qpdf/QPDFCryptoProvider.hh>

namespace qs {

// Each three bytes form a 24-bit number, written as four characters of 6 bits, highest first.
std::string base64Encode(std::string_view bytes)
{
    static const char* const abc = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        // The casts keep bytes from 0x80 up from being sign-extended where char is signed.
        const unsigned n =
            (unsigned char)bytes[i] << 16 | (unsigned char)bytes[i + 1] << 8 | (unsigned char)bytes[i + 2];
        out += abc[n >> 18 & 63];
        out += abc[n >> 12 & 63];
        out += abc[n >> 6 & 63];
        out += abc[n & 63];
    }
    // One byte left gives two characters and "==", two bytes give three and "=": "M" becomes
    // "TQ==".
    if (i < bytes.size()) {
        unsigned n = (unsigned char)bytes[i] << 16;
        if (i + 1 < bytes.size())
            n |= (unsigned char)bytes[i + 1] << 8;
        out += abc[n >> 18 & 63];
        out += abc[n >> 12 & 63];
        out += i + 1 < bytes.size() ? abc[n >> 6 & 63] : '=';
        out += '=';
    }
    return out;
}

std::string md5Base64(std::string_view bytes)
{
    auto impl = QPDFCryptoProvider::getImpl();
    impl->MD5_init();
    impl->MD5_update(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    impl->MD5_finalize();
    QPDFCryptoImpl::MD5_Digest d;
    impl->MD5_digest(d);
    // The 16 raw bytes are encoded, not their hexadecimal text, so the result has 24 characters
    // and ends in "==".
    return base64Encode(std::string_view(reinterpret_cast<const char*>(d), sizeof d));
}

} // namespace qs
