// Packs the members of an archive in a stream: each member is read piece by
// piece, the pieces are compressed in parallel, and their output is written
// in order as soon as it is ready. Memory follows the pieces in flight (a few
// per thread), never the size of a member or of the archive.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>

#include "codecs/stream/stream.h"
#include "codecs/zipenc/deflate_best.h"
#include "codecs/zipenc/zip_writer.h"

namespace zipenc {

// The most effort whose time on `cores` processors stays within that of a
// single-threaded zlib level 9 (what "zip -9" takes) for the same files.
Effort EffortForCores(unsigned cores);

// Where the members come from. A member is opened when its turn comes to be
// read, and once more when it is stored after all (the next one may be open
// then too); its bytes must be the same both times.
class MemberSource {
public:
    virtual ~MemberSource() = default;
    virtual size_t Count() const = 0;
    virtual MemberHeader Header(size_t i) const = 0;
    // Member i's bytes, or null with `error` set to the source's own code.
    virtual std::unique_ptr<codec::Input> Open(size_t i, int& error) = 0;
    // Told of each member once it is written, in order.
    virtual void Written(size_t /*i*/, uint16_t /*method*/, uint32_t /*size*/, uint64_t /*packed*/) {}
};

struct PackFailure {
    enum Kind {
        kNone,
        kOpen,          // the source could not open the member (error: its code)
        kRead,          // its bytes could not all be read
        kChanged,       // it read differently the second time
        kMemberTooBig,  // 4 GB or more
        kArchiveTooBig, // more members or bytes than a ZIP without Zip64 holds
        kWrite,         // the sink failed (error: its code)
        kNoMemory,
    };
    Kind kind = kNone;
    size_t member = 0;
    int error = 0;
};

// Writes every member of `src` through `writer` (but not its Finish):
// deflated, or stored when deflate does not shrink it. The bytes depend only
// on the members and the effort, never on `threads`. False at the first
// failure, described in `why`; what was written is then of no use.
bool PackMembers(MemberSource& src, ZipWriter& writer, unsigned threads, Effort effort, PackFailure& why);

}  // namespace zipenc
