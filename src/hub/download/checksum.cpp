#include "hub/download/checksum.h"

#include "base/ascii.h"
#include "platform/files.h"
#include "platform/paths.h"

#include <openssl/evp.h>

#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

namespace talmirone::hub {

namespace {
std::string hex(const unsigned char* bytes, unsigned int n) {
    static const char* digits = "0123456789abcdef";
    std::string s;
    s.reserve(n * 2);
    for (unsigned int i = 0; i < n; ++i) {
        s += digits[bytes[i] >> 4];
        s += digits[bytes[i] & 15];
    }
    return s;
}

std::string digest_file(const std::filesystem::path& file, const EVP_MD* md, const std::string& prefix) {
    std::unique_ptr<std::FILE, decltype(&std::fclose)> in(platform::open_file(file, "rb"), &std::fclose);
    if (!in) throw std::runtime_error("cannot read " + platform::path_to_utf8(file));
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (!ctx || EVP_DigestInit_ex(ctx.get(), md, nullptr) != 1)
        throw std::runtime_error("digest init failed");
    if (!prefix.empty()) EVP_DigestUpdate(ctx.get(), prefix.data(), prefix.size());
    std::vector<char> buf(1 << 20);
    std::size_t got = 0;
    while ((got = std::fread(buf.data(), 1, buf.size(), in.get())) > 0)
        EVP_DigestUpdate(ctx.get(), buf.data(), got);
    if (std::ferror(in.get())) throw std::runtime_error("read error in " + platform::path_to_utf8(file));
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_DigestFinal_ex(ctx.get(), out, &len);
    return hex(out, len);
}
}  // namespace

std::string sha256_file(const std::filesystem::path& file) { return digest_file(file, EVP_sha256(), {}); }

std::string git_blob_sha1_file(const std::filesystem::path& file) {
    const auto size = std::filesystem::file_size(file);
    std::string prefix = "blob " + std::to_string(size);
    prefix.push_back('\0');
    return digest_file(file, EVP_sha1(), prefix);
}

bool file_matches_etag(const std::filesystem::path& file, const std::string& etag) {
    const std::string want = ascii_lower(etag);
    if (want.size() == 64) return sha256_file(file) == want;
    if (want.size() == 40) return git_blob_sha1_file(file) == want;
    return false;
}

}  // namespace talmirone::hub
