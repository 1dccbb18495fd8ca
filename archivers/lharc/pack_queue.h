// The -lh5- regions of the files being frozen, made on worker threads at
// most a fixed number of regions ahead of the one writer, which takes them
// in archive order. Memory: that many regions (a span of the file and its
// bits each) plus each worker's encoder, whatever the sizes of the files.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "codecs/lzh/lzh.h"
#include "dos/file_stream.h"

namespace lharc {

// A file too big for a member's 32-bit sizes.
constexpr int kTooBig = -1;

struct PackedRegion {
    int error = 0;          // a DOS error opening or reading the file, or kTooBig
    uint64_t size = 0;      // of the whole file
    uint64_t index = 0;     // this region's number
    uint64_t count = 0;     // regions of the file; 0 for an empty one
    std::shared_ptr<dos::FileInput> file;  // open while its regions are wanted
    std::vector<uint8_t> span;             // the bytes the region was made from
    size_t own = 0, ownLength = 0;         // where its own bytes lie in span
    lzh::Lh5Bits bits;
};

class PackQueue {
public:
    // paths in archive order; every file gives max(1, count) regions, an
    // unreadable one a single region with its error.
    PackQueue(std::vector<std::string> paths, unsigned threads, size_t ahead);
    ~PackQueue();
    PackQueue(const PackQueue&) = delete;
    PackQueue& operator=(const PackQueue&) = delete;

    // The next region in order; waits for it.
    PackedRegion Next();

private:
    struct Slot {
        bool ready = false;
        PackedRegion region;
    };
    void Work();
    // Takes the next job under the lock: opens a file when its first region
    // comes up. False when there is nothing left or the queue stops.
    bool Claim(std::unique_lock<std::mutex>& lock, uint64_t& seq, PackedRegion& job);

    std::vector<std::string> paths_;
    size_t ahead_;
    std::mutex mu_;
    std::condition_variable cv_;
    std::vector<Slot> slots_;
    uint64_t nextSeq_ = 0, taken_ = 0;
    size_t file_ = 0;        // the file whose regions are being handed out
    PackedRegion current_;   // its size, count and input
    uint64_t region_ = 0;    // the next region of it
    bool open_ = false;      // current_ holds file_
    bool stop_ = false;
    std::vector<std::thread> workers_;
};

}  // namespace lharc
