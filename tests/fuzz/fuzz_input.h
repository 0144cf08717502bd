// FuzzInput: takes typed values off the front of a fuzzer's byte buffer; the rest is text.
#pragma once

#include <QString>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace fuzz {

class FuzzInput {
public:
    FuzzInput(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    std::size_t remaining() const { return size_ - pos_; }

    // Missing bytes read as zero, so every input is usable.
    template <typename T>
    T take() {
        T value{};
        std::size_t n = sizeof(T) < remaining() ? sizeof(T) : remaining();
        if (n > 0) {
            std::memcpy(&value, data_ + pos_, n);
        }
        pos_ += n;
        return value;
    }

    std::uint8_t byte() { return take<std::uint8_t>(); }

    // A text of at most maxBytes, ended early by a zero byte (which is consumed).
    QString text(std::size_t maxBytes) {
        std::size_t start = pos_;
        while (pos_ < size_ && pos_ - start < maxBytes && data_[pos_] != 0) {
            ++pos_;
        }
        QString out = QString::fromUtf8(reinterpret_cast<const char*>(data_ + start),
                                        static_cast<qsizetype>(pos_ - start));
        if (pos_ < size_ && data_[pos_] == 0) {
            ++pos_;
        }
        return out;
    }

    std::string_view rest() {
        std::string_view out(reinterpret_cast<const char*>(data_ + pos_), remaining());
        pos_ = size_;
        return out;
    }
    QString restText() {
        std::string_view r = rest();
        return QString::fromUtf8(r.data(), static_cast<qsizetype>(r.size()));
    }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t pos_ = 0;
};

} // namespace fuzz
