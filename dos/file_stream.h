// Files as the codecs' streams: an archive read where it lies, output written
// as it is made.
#pragma once

#include <string_view>

#include "codecs/stream/stream.h"
#include "dos/files.h"

namespace dos {

// An open file read at any offset; the size is taken when it is opened.
class FileInput : public codec::Input {
public:
    // A DOS error, as File::Open.
    int Open(std::string_view dosPath);
    // A file a directory search found (DirSearch::FoundHost): no path to
    // resolve, so threads may open files at once.
    int OpenFound(const std::string& hostPath);
    uint64_t Size() const override { return size_; }
    bool ReadAt(uint64_t off, void* p, size_t n) override;
    File& file() { return file_; }

private:
    File file_;
    uint64_t size_ = 0;
};

}  // namespace dos
