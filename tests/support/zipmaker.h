// What the archive and settings tests share: a zip written member by member,
// with links and hostile names as an attacker would write them. The test
// target links libzip (through services).
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zip.h>

#include <filesystem>
#include <string>
#include <vector>

namespace qs::testing {

// One member of a zip: its name, its bytes (a link's bytes are its target).
struct ZipMember {
    std::string name;
    std::string content;
    bool link = false;
};

// Writes file as a zip of the members, in their order; false (with a test
// failure) when the zip cannot be written.
inline bool writeZip(const std::filesystem::path& file, const std::vector<ZipMember>& members)
{
    int err = 0;
    zip_t* z = zip_open(file.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    EXPECT_NE(z, nullptr) << file;
    if (!z)
        return false;
    bool ok = true;
    for (const auto& m : members) {
        zip_source_t* src = zip_source_buffer(z, m.content.data(), m.content.size(), 0);
        const zip_int64_t idx = zip_file_add(z, m.name.c_str(), src, ZIP_FL_ENC_UTF_8);
        EXPECT_GE(idx, 0) << m.name;
        if (idx < 0) {
            zip_source_free(src);
            ok = false;
            continue;
        }
        if (m.link)
            zip_file_set_external_attributes(z, static_cast<zip_uint64_t>(idx), 0, ZIP_OPSYS_UNIX,
                                             (S_IFLNK | 0777u) << 16);
    }
    const int closed = zip_close(z);
    EXPECT_EQ(closed, 0) << file;
    if (closed != 0) {
        zip_discard(z);
        return false;
    }
    return ok;
}

} // namespace qs::testing
