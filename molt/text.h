// Texts of fixed capacity: a longer value is cut to the capacity, never refused.
#pragma once
#include <cstddef>
#include <cstring>
#include <initializer_list>
#include <string>
#include <string_view>

namespace molt {

template <size_t N>
class Text {
public:
    static constexpr size_t kCapacity = N;
    Text() = default;
    Text(std::string_view s) { Assign(s); }
    Text(const std::string& s) { Assign(s); }
    Text(const char* s) { Assign(s); }
    Text& operator=(std::string_view s) {
        Assign(s);
        return *this;
    }
    Text& operator=(const std::string& s) {
        Assign(s);
        return *this;
    }
    Text& operator=(const char* s) {
        Assign(s);
        return *this;
    }
    // Adds one character unless the text is full.
    void Append(char c) {
        if (len_ < N) buf_[len_++] = c;
    }
    void Assign(std::string_view s) {
        len_ = s.size() < N ? s.size() : N;
        std::memcpy(buf_, s.data(), len_);
    }
    std::string_view view() const { return std::string_view(buf_, len_); }
    operator std::string_view() const { return view(); }
    std::string str() const { return std::string(buf_, len_); }
    size_t size() const { return len_; }
    bool empty() const { return len_ == 0; }
    bool operator==(std::string_view s) const { return view() == s; }
    bool operator!=(std::string_view s) const { return view() != s; }

private:
    char buf_[N] = {};
    size_t len_ = 0;
};

// The pieces joined without separator.
inline std::string Cat(std::initializer_list<std::string_view> parts) {
    std::string s;
    for (auto p : parts) s.append(p.data(), p.size());
    return s;
}

// The bell character that opens every error line.
constexpr std::string_view kBell = "\a";

}  // namespace molt
