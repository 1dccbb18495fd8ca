// What every extractor shares: member names checked before anything is written,
// and members written all or nothing.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "dos/files.h"

namespace archiver {

// A member name as stored in an archive (code page 437 bytes) checked for flat
// extraction. On success dosName is the upper-cased 8.3 name; otherwise reason
// says why in words ("has a directory part", "is not a valid DOS name", ...).
bool CheckMemberName(std::string_view stored, std::string& dosName, std::string& reason);

// Checks every name of an archive, collisions included (two members that fold
// to one DOS name). On failure, bad is the index of the member at fault and
// message names it and the reason: "MEMBER: has a directory part" (DOS text, as
// the console takes it).
bool CheckMemberNames(const std::vector<std::string>& stored, std::vector<std::string>& dosNames,
                      size_t& bad, std::string& message);

// Members written to hidden temporary files in the target directory, then renamed
// into place together by Commit. Destroyed without Commit, everything written is
// removed. An existing read-only file of a member's name makes Commit fail
// before anything is replaced.
class Extraction {
public:
    Extraction() = default;
    Extraction(const Extraction&) = delete;
    Extraction& operator=(const Extraction&) = delete;
    ~Extraction();

    // dosDir: "" for the current directory. Returns a DOS error (3: no such
    // directory).
    int Begin(std::string_view dosDir);
    // Writes one member under its DOS name; returns a DOS error (39 disk full).
    int Add(const std::string& dosName, const uint8_t* data, size_t size, uint16_t date,
            uint16_t time, uint8_t attr);
    int Commit();
    void Abort();
    // The DOS path of a member in the target directory.
    std::string PathOf(const std::string& dosName) const;

private:
    struct Pending;
    std::vector<Pending*> pending_;
    std::string dir_;
    dos::Folder folder_;
};

}  // namespace archiver
