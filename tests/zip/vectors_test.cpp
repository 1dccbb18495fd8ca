// Every member of every ZIP vector decodes to the bytes an independent
// extractor produced (size, CRC-32 and MD5 from the checksum list).
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "codecs/zip/zip.h"
#include "test_util.h"

using ziptest::Bytes;
using ziptest::Expected;
using ziptest::LoadChecksums;
using ziptest::ZipVectors;

namespace {

bool IsDirectory(const zip::Member& m) { return !m.name.empty() && m.name.back() == '/'; }


// Decodes one vector; ASSERTs end this vector only.
void CheckVector(const std::string& path, const std::vector<Expected>& want,
                 std::map<int, int>& methods_seen) {
    Bytes archive;
    ASSERT_TRUE(support::ReadFile(path, archive));
    zip::Archive a;
    zip::Status st = zip::ReadArchive(archive.data(), archive.size(), a);
    ASSERT_TRUE(st.ok()) << st.message;
    size_t file_index = 0;
    for (const zip::Member& m : a.members) {
        if (IsDirectory(m)) continue;
        SCOPED_TRACE(std::string(m.name.begin(), m.name.end()));
        ASSERT_LT(file_index, want.size());
        Bytes out;
        st = zip::ExtractMember(archive.data(), archive.size(), m, out);
        EXPECT_TRUE(st.ok()) << st.message;
        char crc[9];
        std::snprintf(crc, sizeof crc, "%08x", unsigned(ziptest::Crc32(out)));
        EXPECT_EQ(out.size(), want[file_index].size);
        EXPECT_EQ(crc, want[file_index].crc);
        EXPECT_EQ(ziptest::Md5Hex(out), want[file_index].md5);
        methods_seen[m.method == 6 ? 60 + (m.flags & 6) : m.method]++;
        ++file_index;
    }
    EXPECT_EQ(file_index, want.size());
}

}  // namespace

TEST(ZipVectors, EveryMemberMatchesIndependentChecksums) {
    const std::string root = TESTDATA_DIR;
    auto checksums = LoadChecksums(root + "/expected/CHECKSUMS.txt");
    auto vectors = ZipVectors(root + "/zip");
    if (vectors.empty() || checksums.empty()) GTEST_SKIP() << "ZIP test vectors absent";

    std::map<int, int> methods_seen;
    for (const std::string& name : vectors) {
        SCOPED_TRACE(name);
        auto it = checksums.find("zip/" + name);
        if (it == checksums.end()) {
            ADD_FAILURE() << "no checksums listed";
            continue;
        }
        CheckVector(root + "/zip/" + name, it->second, methods_seen);
    }
    // The vectors cover every method and all four implode variants (60 + flags).
    for (int method : {0, 1, 2, 5, 60, 62, 64, 66, 9})
        EXPECT_GT(methods_seen[method], 0) << "no vector member with method " << method;
}

TEST(ZipVectors, ContentsMatchKnownFiles) {
    const std::string root = TESTDATA_DIR;
    struct Case {
        const char* archive;
        const char* member;
        const char* content;
    } cases[] = {
        {"zip2_shrink.zip", "FIRST.TXT", "zip2_first.txt"},
        {"zip2_reduce.zip", "first.txt", "zip2_first.txt"},
        {"zip2_implode.zip", "first.txt", "zip2_first.txt"},
        {"cc_COMPRESS-380.zip", "input2", "cc_COMPRESS-380-input"},
        {"gen_hwzip_implode_4k_3trees.zip", "HAMLET.TXT", "hwzip_HAMLET.TXT"},
        {"gen_hwzip_implode_8k_2trees.zip", "SMALL.TXT", "hwzip_SMALL.TXT"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.archive);
        Bytes archive, expected;
        if (!support::ReadFile(root + "/zip/" + c.archive, archive) ||
            !support::ReadFile(root + "/expected/" + c.content, expected))
            GTEST_SKIP() << "ZIP test vectors absent";
        zip::Archive a;
        ASSERT_TRUE(zip::ReadArchive(archive.data(), archive.size(), a).ok());
        auto m = std::find_if(a.members.begin(), a.members.end(),
                              [&](const zip::Member& x) { return x.name == ziptest::ToBytes(c.member); });
        ASSERT_NE(m, a.members.end());
        Bytes out;
        ASSERT_TRUE(zip::ExtractMember(archive.data(), archive.size(), *m, out).ok());
        EXPECT_EQ(out, expected);
    }
}
