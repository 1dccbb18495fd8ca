/*
 * Replaces the archive comment at the tail of a ZIP file and leaves its members alone. The file is
 * first listed through the ZIP codec, which must find an end record that closes it exactly. Only
 * then is it opened again for writing, cut after the fixed part of that record, and given the new
 * length and text.
 */
#include "proof/zip_comment.h"

#include "codecs/archive/archive.h"
#include "dos/errors.h"
#include "dos/file_stream.h"
#include "dos/files.h"

namespace proof {
namespace {

constexpr size_t kEndSize = 22;
constexpr size_t kLongestComment = 0xFFFF;

bool Fail(std::string& why, const std::string& text) {
    why = text;
    return false;
}

// Where the end record starts, of an archive that reads exactly.
bool ExactEnd(std::string_view dosPath, uint64_t& at, std::string& why) {
    dos::FileInput in;
    if (int e = in.Open(dosPath)) return Fail(why, std::string("cannot be opened: ") + dos::ErrorText(e));
    codec::Listing archive;
    codec::Status st = codec::List(codec::Format::kZip, in, archive);
    if (!st.ok()) return Fail(why, codec::StatusText(st));
    if (archive.damaged) return Fail(why, "no ZIP end record at its end");
    at = archive.end_record;
    return true;
}

}  // namespace

bool WriteZipComment(std::string_view dosPath, const std::vector<uint8_t>& comment, std::string& why) {
    if (comment.size() > kLongestComment) return Fail(why, "the comment is too long");
    uint64_t record = 0;
    if (!ExactEnd(dosPath, record, why)) return false;
    dos::File file;
    if (int e = file.Open(dosPath, dos::File::kReadWrite))
        return Fail(why, std::string("cannot be opened: ") + dos::ErrorText(e));
    // Low byte first, as ZIP stores it: 300 is 0x012C, so 0x2C, then 0x01.
    uint8_t length[2] = {uint8_t(comment.size() & 0xFF), uint8_t(comment.size() >> 8)};
    // Cutting first drops the old comment, so a shorter new one leaves no tail of it.
    int e = file.Truncate(int64_t(record + kEndSize));
    // The length field is the last two of the record's 22 fixed bytes, so the text follows it
    // directly.
    if (!e) e = file.Seek(int64_t(record + 20));
    if (!e) e = file.Write(length, 2);
    if (!e && !comment.empty()) e = file.Write(comment.data(), comment.size());
    if (!e) e = file.Close();
    if (e) return Fail(why, std::string("cannot be written: ") + dos::ErrorText(e));
    return true;
}

}  // namespace proof
