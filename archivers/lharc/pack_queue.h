// The -lh5- regions of the files being frozen, made on worker threads ahead
// of the one writer, which takes them in archive order. Work ahead of the
// writer is bounded in bytes (a region's span of the file and its bits) and
// in regions, so memory is that budget plus each worker's encoder, whatever
// the sizes of the files; small files go many at a time. When memory runs
// short (ulimit -v) the workers go on one region at a time.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "codecs/lzh/lzh.h"
#include "dos/file_stream.h"

namespace lharc {

// Errors of a file besides the DOS ones.
constexpr int kTooBig = -1;   // beyond a member's 32-bit sizes
constexpr int kChanged = -2;  // not the size its directory entry gave

struct PackFile {
    std::string host;   // as the directory search found it
    uint64_t size = 0;  // as the directory entry gave it
};

struct PackedRegion {
    int error = 0;          // a DOS error opening or reading the file, or one above
    uint64_t size = 0;      // of the whole file
    uint64_t index = 0;     // this region's number
    uint64_t count = 0;     // regions of the file; 0 for an empty one
    // Open while its regions are wanted; null when span holds the whole file.
    std::shared_ptr<dos::FileInput> file;
    std::vector<uint8_t> span;  // the bytes the region was made from
    size_t own = 0, ownLength = 0;         // where its own bytes lie in span
    lzh::Lh5Bits bits;
};

class PackQueue {
public:
    // Files in archive order; each gives max(1, count) regions. budget:
    // bytes of work ahead of the writer (one region is always allowed).
    // Starts as many of the threads as the system allows (std::system_error
    // when not even one). effort: of every region's encoding.
    PackQueue(std::vector<PackFile> files, unsigned threads, uint64_t budget,
              lzh::Lh5Effort effort = lzh::kLh5Most);
    ~PackQueue();
    PackQueue(const PackQueue&) = delete;
    PackQueue& operator=(const PackQueue&) = delete;

    // The next region in order; waits for it. Throws what making it threw
    // (std::bad_alloc, say) on the worker.
    PackedRegion Next();

private:
    static constexpr size_t kMaxAhead = 1024;
    struct Slot {
        bool ready = false;
        uint64_t cost = 0;
        PackedRegion region;
        std::exception_ptr failure;  // what making the region threw
    };
    // A file is opened once, by the first worker that needs it, and closed
    // when its last region is made (the writer keeps its own reference).
    struct Open {
        std::once_flag once;
        std::mutex mu;
        std::shared_ptr<dos::FileInput> in;
        int error = 0;
        std::exception_ptr failure;  // what opening it threw
        uint64_t left = 0;  // regions not yet made
    };
    void Work();
    uint64_t Cost(size_t file, uint64_t region) const;
    bool HasRoom() const;  // under mu_: the next job may start
    void Make(size_t file, uint64_t region, PackedRegion& job);

    std::vector<PackFile> files_;
    std::vector<Open> open_;
    size_t ahead_;
    uint64_t budget_, inFlight_ = 0;
    lzh::Lh5Effort effort_;
    std::mutex mu_;
    std::condition_variable room_;   // workers: a slot came free
    std::condition_variable ready_;  // the writer: the region it waits for is done
    std::condition_variable calm_;   // workers: a region is made (making_ fell)
    unsigned making_ = 0;            // regions being made now
    bool narrow_ = false;            // memory ran short: one region at a time
    std::vector<Slot> slots_;
    uint64_t nextSeq_ = 0, taken_ = 0;
    size_t file_ = 0;      // the file whose regions are being handed out
    uint64_t region_ = 0;  // its next region
    bool stop_ = false;
    std::vector<std::thread> workers_;
};

}  // namespace lharc
