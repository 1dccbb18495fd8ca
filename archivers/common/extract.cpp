#include "archivers/common/extract.h"

#include <map>

#include "dos/dos.h"

namespace archiver {

struct Extraction::Pending {
    std::string name;
    dos::AtomicOutput out;
    uint16_t date = 0, time = 0;
    uint8_t attr = 0;
};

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
    dosName = up;
    return true;
}

bool CheckMemberNames(const std::vector<std::string>& stored, std::vector<std::string>& dosNames,
                      size_t& bad, std::string& message) {
    dosNames.clear();
    std::map<std::string, size_t> seen;
    for (size_t i = 0; i < stored.size(); ++i) {
        std::string dosName, reason;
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

Extraction::~Extraction() { Abort(); }

int Extraction::Begin(std::string_view dosDir) {
    Abort();
    dir_ = std::string(dosDir);
    if (!dir_.empty() && dir_.back() != '\\' && dir_.back() != ':') dir_ += '\\';
    return folder_.Open(dir_);
}

std::string Extraction::PathOf(const std::string& dosName) const { return dir_ + dosName; }

int Extraction::Add(const std::string& dosName, const uint8_t* data, size_t size, uint16_t date,
                    uint16_t time, uint8_t attr) {
    auto* p = new Pending;
    pending_.push_back(p);
    p->name = dosName;
    p->date = date;
    p->time = time;
    p->attr = attr;
    if (int e = p->out.Begin(folder_.Entry(dosName))) return e;
    return size ? p->out.Write(data, size) : dos::kOk;
}

int Extraction::Commit() {
    // Refuse before anything is replaced.
    for (auto* p : pending_) {
        uint8_t attr;
        if (dos::GetAttributes(folder_.Entry(p->name), attr) == dos::kOk &&
            (attr & (dos::kReadOnly | dos::kDirectory)))
            return dos::kAccessDenied;
    }
    std::vector<std::string> done;
    for (auto* p : pending_) {
        if (int e = p->out.Commit(p->date, p->time, p->attr, false)) {
            for (auto& name : done) {
                dos::SetAttributes(PathOf(name), dos::kArchive);
                dos::DeleteFile(PathOf(name));
            }
            Abort();
            return e;
        }
        done.push_back(p->name);
    }
    for (auto* p : pending_) delete p;
    pending_.clear();
    return dos::kOk;
}

void Extraction::Abort() {
    for (auto* p : pending_) delete p;  // each removes its temporary
    pending_.clear();
}

}  // namespace archiver
