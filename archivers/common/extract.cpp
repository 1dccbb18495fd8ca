#include "archivers/common/extract.h"

#include <cstring>
#include <map>

#include "dos/dos.h"

namespace archiver {

bool CheckMemberName(std::string_view stored, std::string& dosName, std::string& reason) {
    std::string name(stored);
    if (name.empty()) {
        reason = "has an empty name";
        return false;
    }
    if (name.size() >= 2 && name[1] == ':') {
        reason = "has a drive";
        return false;
    }
    for (size_t p = 0; p <= name.size();) {
        size_t e = name.find_first_of("/\\", p);
        if (e == std::string::npos) e = name.size();
        if (name.compare(p, e - p, "..") == 0) {
            reason = "has a '..' part";
            return false;
        }
        p = e + 1;
    }
    if (name.find_first_of("/\\") != std::string::npos) {
        reason = "has a directory part";
        return false;
    }
    std::string up = dos::Upper(name);
    if (!dos::IsValidName83(up)) {
        reason = "is not a valid DOS 8.3 name";
        return false;
    }
    if (dos::IsDeviceName(up)) {
        reason = "is a DOS device name";
        return false;
    }
    dosName = up;
    return true;
}

bool CheckMemberNames(const std::vector<std::string>& stored, std::vector<std::string>& dosNames,
                      size_t& bad, std::string& message, const std::vector<uint8_t>* attrs) {
    dosNames.clear();
    std::map<std::string, size_t> seen;
    for (size_t i = 0; i < stored.size(); ++i) {
        std::string dosName, reason;
        if (attrs && i < attrs->size() && ((*attrs)[i] & dos::kDirectory)) {
            bad = i;
            message = stored[i] + ": is a directory";
            return false;
        }
        if (!CheckMemberName(stored[i], dosName, reason)) {
            bad = i;
            message = stored[i] + ": " + reason;
            return false;
        }
        auto it = seen.find(dosName);
        if (it != seen.end()) {
            bad = i;
            message = stored[i] + ": collides with " + stored[it->second];
            return false;
        }
        seen.emplace(dosName, i);
        dosNames.push_back(dosName);
    }
    return true;
}

namespace {
constexpr size_t kBuffer = 1 << 16;
}

bool Extraction::MemberStream::Write(const void* p, size_t n) {
    if (error_) return false;
    const uint8_t* b = static_cast<const uint8_t*>(p);
    count_ += n;
    if (used_ + n > kBuffer) {
        if (Flush()) return false;
        if (n >= kBuffer) {
            error_ = file_.Write(b, n);
            return error_ == 0;
        }
    }
    if (buf_.size() < kBuffer) buf_.resize(kBuffer);
    std::memcpy(buf_.data() + used_, b, n);
    used_ += n;
    return true;
}

int Extraction::MemberStream::Flush() {
    if (!error_ && used_) error_ = file_.Write(buf_.data(), used_);
    used_ = 0;
    return error_;
}

Extraction::~Extraction() { Abort(); }

int Extraction::Begin(std::string_view dosDir) {
    Abort();
    dir_ = std::string(dosDir);
    if (!dir_.empty() && dir_.back() != '\\' && dir_.back() != ':') dir_ += '\\';
    return batch_.Open(dir_);
}

std::string Extraction::PathOf(const std::string& dosName) const { return dir_ + dosName; }

int Extraction::BeginMember(const std::string& dosName) {
    out_.Reset();
    return batch_.Begin(dosName);
}

int Extraction::EndMember(uint16_t date, uint16_t time, uint8_t attr) {
    int e = out_.Flush();
    int c = batch_.End(date, time, attr);
    out_.Reset();
    return e ? e : c;
}

int Extraction::Add(const std::string& dosName, const uint8_t* data, size_t size, uint16_t date,
                    uint16_t time, uint8_t attr) {
    if (int e = BeginMember(dosName)) return e;
    if (size) out_.Write(data, size);
    return EndMember(date, time, attr);
}

int Extraction::Commit() { return batch_.Commit(); }

void Extraction::Abort() {
    out_.Reset();
    batch_.Abort();
}

}  // namespace archiver
