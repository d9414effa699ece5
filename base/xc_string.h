#pragma once

#include <cwctype>
#include <string>
#include <string_view>
#include <type_traits>

// Spare capacity added whenever a string's storage grows: none, 255 or 65535 elements. Strings
// that grow by many small appends (a file being assembled) pick a larger reserve.
enum class ReserveMode { None, Small, Large };

// The system's own string: a value (copies never share), with 16-bit elements for UTF-16 text or
// 8-bit elements for bytes. Lengths and positions are signed 32-bit, as everywhere in the system.
template <typename Char>
class XCString {
  public:
    using Std = std::basic_string<Char>;
    using View = std::basic_string_view<Char>;

    XCString() = default;
    XCString(const Char* text)
        : text(text) {}  // NOLINT: implicit from literals, like the text type it stands for
    XCString(const Char* text, int length) : text(text, static_cast<std::size_t>(length)) {}
    explicit XCString(View view) : text(view) {}

    int Length() const { return static_cast<int>(text.size()); }
    bool IsEmpty() const { return text.empty(); }
    // Zero-terminated contents.
    const Char* Data() const { return text.c_str(); }
    const Std& Str() const { return text; }
    View AsView() const { return text; }
    Char operator[](int at) const { return text[static_cast<std::size_t>(at)]; }

    ReserveMode GetReserveMode() const { return reserveMode; }
    void SetReserveMode(ReserveMode mode) { reserveMode = mode; }
    int Capacity() const { return static_cast<int>(text.capacity()); }

    void Clear() { text.clear(); }
    void Assign(View view) { text.assign(view); }
    // The part of `source` from `start`, at most `count` elements; empty from a start at or beyond
    // the end.
    void AssignSubstring(const XCString& source, int start, int count);

    void Append(View view);
    void Append(Char unit) { Append(View(&unit, 1)); }
    XCString& operator+=(View view) {
        Append(view);
        return *this;
    }
    XCString& operator+=(const Char* other) {
        Append(View(other));
        return *this;
    }
    XCString& operator+=(const XCString& other) {
        Append(other.AsView());
        return *this;
    }

    // Position of the first occurrence of `needle`, or -1.
    int Find(View needle) const;
    bool EndsWith(View tail) const;
    // Removes white space at both ends, by the C library's wide-character classification.
    void Trim();
    // Ordinal comparison by unsigned element values: negative, 0 or positive.
    int Compare(View other) const;

    friend bool operator==(const XCString& a, const XCString& b) { return a.text == b.text; }
    friend bool operator<(const XCString& a, const XCString& b) {
        return a.Compare(b.AsView()) < 0;
    }

  private:
    int Spare() const;

    Std text;
    ReserveMode reserveMode = ReserveMode::None;
};

using XCStringW = XCString<char16_t>;
using XCStringA = XCString<char>;

// Widens ASCII (or any byte text meant as Latin-1) unit by unit; used for texts formatted with
// snprintf, since the formatter has no 16-bit form here.
XCStringW WidenLatin1(std::string_view bytes);
// Keeps the low byte of every unit.
std::string NarrowLowBytes(const XCStringW& text);

template <typename Char>
int XCString<Char>::Spare() const {
    switch (reserveMode) {
        case ReserveMode::Small:
            return 255;
        case ReserveMode::Large:
            return 65535;
        default:
            return 0;
    }
}

template <typename Char>
void XCString<Char>::AssignSubstring(const XCString& source, int start, int count) {
    if (start < 0 || start >= source.Length() || count <= 0) {
        text.clear();
        return;
    }
    text.assign(source.text, static_cast<std::size_t>(start), static_cast<std::size_t>(count));
}

template <typename Char>
void XCString<Char>::Append(View view) {
    const std::size_t needed = text.size() + view.size();
    if (needed > text.capacity()) {
        text.reserve(needed + static_cast<std::size_t>(Spare()));
    }
    text.append(view);
}

template <typename Char>
int XCString<Char>::Find(View needle) const {
    const std::size_t at = text.find(needle);
    return at == Std::npos ? -1 : static_cast<int>(at);
}

template <typename Char>
bool XCString<Char>::EndsWith(View tail) const {
    return View(text).ends_with(tail);
}

template <typename Char>
void XCString<Char>::Trim() {
    using Unsigned = std::make_unsigned_t<Char>;
    const auto isSpace = [](Char c) {
        return std::iswspace(static_cast<wint_t>(static_cast<Unsigned>(c))) != 0;
    };
    std::size_t first = 0;
    while (first < text.size() && isSpace(text[first])) {
        ++first;
    }
    std::size_t last = text.size();
    while (last > first && isSpace(text[last - 1])) {
        --last;
    }
    text = text.substr(first, last - first);
}

template <typename Char>
int XCString<Char>::Compare(View other) const {
    using Unsigned = std::make_unsigned_t<Char>;
    const std::size_t common = std::min(text.size(), other.size());
    for (std::size_t i = 0; i < common; ++i) {
        const auto a = static_cast<Unsigned>(text[i]);
        const auto b = static_cast<Unsigned>(other[i]);
        if (a != b) {
            return a < b ? -1 : 1;
        }
    }
    if (text.size() == other.size()) {
        return 0;
    }
    return text.size() < other.size() ? -1 : 1;
}
