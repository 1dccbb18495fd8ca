// What every extractor shares: member names checked before anything is written,
// and members written all or nothing.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "codecs/archive/archive.h"
#include "dos/batch.h"

namespace archiver {

// A member name as stored in an archive (code page 437 bytes) checked for flat
// extraction. On success dosName is the upper-cased 8.3 name; otherwise reason
// says why in words ("has a directory part", "is not a valid DOS name", ...).
bool CheckMemberName(std::string_view stored, std::string& dosName, std::string& reason);

// Checks every name of an archive, collisions included (two members that fold
// to one DOS name). On failure, bad is the index of the member at fault and
// message names it and the reason: "MEMBER: has a directory part" (DOS text, as
// the console takes it). With attrs (the members' DOS attribute bytes, in the
// same order), an entry marked as a directory is refused too ("is a directory").
bool CheckMemberNames(const std::vector<std::string>& stored, std::vector<std::string>& dosNames,
                      size_t& bad, std::string& message,
                      const std::vector<uint8_t>* attrs = nullptr);

// A member's place when the archive's folders are restored: its path split at
// '/' and '\\', every level a valid DOS 8.3 name and no device name, no drive,
// no absolute path, no '..'. path is upper-cased, levels joined by '\\';
// folder says that the member is a folder (a name ending in a separator, or
// an entry marked as a directory).
struct MemberPlace {
    std::string path;
    bool folder = false;
};

// Checks every path of an archive for extraction with its folders: each as
// above, no two files of one path, no file where a folder is (a file A and a
// member A/B.TXT, or a folder entry A/). On failure, bad and message as
// CheckMemberNames gives them.
bool CheckMemberPaths(const std::vector<std::string>& stored, const std::vector<uint8_t>& attrs,
                      std::vector<MemberPlace>& places, size_t& bad, std::string& message);

// Members streamed to hidden temporary files in the target directory, each
// closed when it ends, then put in place together by Commit (dos::Batch): a
// failure at any point, or a signal that ends the program, leaves every file of
// the directory as it was. Destroyed without Commit, everything written is
// removed. An existing read-only file of a member's name is refused.
class Extraction {
public:
    Extraction() = default;
    Extraction(const Extraction&) = delete;
    Extraction& operator=(const Extraction&) = delete;
    ~Extraction();

    // dosDir: "" for the current directory. Returns a DOS error (3: no such
    // directory).
    int Begin(std::string_view dosDir);
    // A folder below the target that the commit makes when it does not exist
    // (and removes again on failure); a DOS error (5: a file in its place).
    // With a date (not 0), a folder the commit makes gets it.
    int AddFolder(const std::string& dosRelPath, uint16_t date = 0, uint16_t time = 0) {
        return batch_.AddFolder(dosRelPath, date, time);
    }
    // Opens the member's temporary (a name, or a path below the target whose
    // folders are added as by AddFolder); a DOS error (5: a device name, a read-only
    // file or directory of that name, a member already begun).
    int BeginMember(const std::string& dosName);
    // The open member's data goes here. Write fails on a device error, which
    // EndMember then returns (39 disk full).
    codec::Output& MemberOutput() { return out_; }
    // Bytes written to the open member so far.
    uint64_t MemberSize() const { return out_.count(); }
    // Stamps and closes the member's temporary.
    int EndMember(uint16_t date, uint16_t time, uint8_t attr);
    // BeginMember, the data and EndMember in one.
    int Add(const std::string& dosName, const uint8_t* data, size_t size, uint16_t date,
            uint16_t time, uint8_t attr);
    int Commit();
    void Abort();
    // The target directory's drive letter.
    char Drive() const { return batch_.Drive(); }
    // The free space of the target directory's file system.
    bool Space(dos::DiskSpace& space) const { return batch_.Space(space); }

private:
    // Buffers the member's bytes into the batch's open file.
    class MemberStream : public codec::Output {
    public:
        explicit MemberStream(dos::File& f) : file_(f) {}
        bool Write(const void* p, size_t n) override;
        int Flush();
        void Reset() { error_ = 0, count_ = 0, used_ = 0; }
        uint64_t count() const { return count_; }

    private:
        dos::File& file_;
        int error_ = 0;
        uint64_t count_ = 0;
        size_t used_ = 0;
        std::vector<uint8_t> buf_;
    };
    dos::Batch batch_;
    MemberStream out_{batch_.file()};
};

// The archive files a name stands for: every match of a wildcard (named from
// the pattern's folder, or with full as whole DOS paths), or else the first
// candidate that exists: the name with each of extensions when it has none,
// then the name as it stands. ambiguous names the first candidate that two
// host files fold to.
std::vector<std::string> FindArchives(const std::string& name, const std::vector<const char*>& extensions,
                                      bool full, std::string& ambiguous);

// One member to write: where it goes below the target, and the attributes
// it gets.
struct ExtractItem {
    const codec::Member* member;
    std::string dosName;
    uint8_t attr;
};

// Where ExtractAll stopped, for the program to say in its own words. kMember:
// the member at `item` did not arrive whole (status is the codec's, error
// the DOS error of its file; either may be the fault, or both).
struct ExtractStop {
    enum Step { kDone, kBegin, kMember, kCommit };
    Step step = kDone;
    size_t item = 0;
    int error = 0;
    codec::Status status;
    bool ok() const { return step == kDone; }
};

// Streams every item, in order, from the archive into its temporary in
// target (already begun; its folders added), stamped with the member's date
// (today's when it stores none), then commits them all. Stops at the first
// failure; what it wrote goes with target's Abort or end.
ExtractStop ExtractAll(Extraction& target, codec::Format format, codec::Input& in,
                       const std::vector<ExtractItem>& items);

}  // namespace archiver
