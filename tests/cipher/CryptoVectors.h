// Reads tests/data/cipher/crypto.json (published cipher and hash vectors, key-derivation and
// key-file cases) with a small JSON reader of its own, and the helpers the crypto tests share.
#pragma once

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace cryptotest {

// Loads the test vectors into a tree of Json values and converts between hex, bytes and UTF-16 for
// the crypto tests. JsonReader walks the text once by recursive descent, and vectors() keeps the
// resulting tree for the whole run, so tests share it read-only. Which member of a Json holds the
// content depends on its kind; the others keep their defaults. Malformed input and absent fields
// throw, which makes the test using them fail.
struct Json {
    enum Kind { Null, Bool, Number, String, Array, Object } kind = Null;
    bool boolean = false;
    double number = 0;
    std::string text;  // UTF-8
    std::vector<Json> items;
    std::map<std::string, Json> fields;

    // Throws for an absent field, so a misspelt name cannot pass as an empty value. A field that
    // is present but null is returned normally; use has() for the first case and isNull() for the
    // second.
    const Json& operator[](const std::string& name) const {
        auto it = fields.find(name);
        if (it == fields.end()) throw std::runtime_error("missing field " + name);
        return it->second;
    }
    bool has(const std::string& name) const { return fields.count(name) != 0; }
    bool isNull() const { return kind == Null; }
    // Drops any fraction, and gives 0 for a value that is not a number.
    int integer() const { return static_cast<int>(number); }
};

class JsonReader {
public:
    // Keeps a reference and no copy, so the text must outlive the reader. The parsed tree holds
    // its own strings and does not depend on it.
    explicit JsonReader(const std::string& s) : s_(s) {}

    // The text must hold exactly one value; only white space may follow it.
    Json parse() {
        Json v = value();
        space();
        if (pos_ != s_.size()) fail("trailing text");
        return v;
    }

private:
    [[noreturn]] void fail(const char* what) {
        throw std::runtime_error(std::string("JSON: ") + what + " at " + std::to_string(pos_));
    }
    void space() {
        while (pos_ < s_.size() && (s_[pos_] == ' ' || s_[pos_] == '\n' || s_[pos_] == '\r' || s_[pos_] == '\t')) pos_++;
    }
    // Skips white space and shows the next character without consuming it. At the end it returns a
    // zero character, which no caller expects as valid, so the parse then fails.
    char peek() {
        space();
        return pos_ < s_.size() ? s_[pos_] : '\0';
    }
    void expect(char c) {
        if (peek() != c) fail("unexpected character");
        pos_++;
    }
    // Appends one code point as one to four bytes. For U+20AC the third branch gives 0xE0 | 2 =
    // E2, 0x80 | 0x02 = 82 and 0x80 | 0x2C = AC.
    static void putUtf8(std::string& out, uint32_t cp) {
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }
    uint32_t hex4() {
        if (pos_ + 4 > s_.size()) fail("short escape");
        uint32_t v = static_cast<uint32_t>(std::stoul(s_.substr(pos_, 4), nullptr, 16));
        pos_ += 4;
        return v;
    }
    std::string string() {
        expect('"');
        std::string out;
        while (true) {
            if (pos_ >= s_.size()) fail("open string");
            char c = s_[pos_++];
            if (c == '"') return out;
            if (c != '\\') {
                out += c;
                continue;
            }
            // After a backslash that ends the text this reads the string's terminator, and the
            // next pass fails with "open string".
            char e = s_[pos_++];
            switch (e) {
                case 'n': out += '\n'; break;
                case 'r': out += '\r'; break;
                case 't': out += '\t'; break;
                case 'b': out += '\b'; break;
                case 'f': out += '\f'; break;
                case 'u': {
                    uint32_t cp = hex4();
                    // A high surrogate followed by another escape forms one code point. D83D and
                    // DE00 give 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
                    if (cp >= 0xD800 && cp < 0xDC00 && s_.compare(pos_, 2, "\\u") == 0) {
                        pos_ += 2;
                        cp = 0x10000 + ((cp - 0xD800) << 10) + (hex4() - 0xDC00);
                    }
                    putUtf8(out, cp);
                    break;
                }
                // Covers the quote, the backslash and the slash, which stand for themselves.
                default: out += e; break;
            }
        }
    }
    // Chooses by the first character and calls itself for nested values, leaving pos_ just behind
    // the value read.
    Json value() {
        Json v;
        char c = peek();
        if (c == '{') {
            v.kind = Json::Object;
            pos_++;
            // The empty object is handled apart, because the loop demands a name first. For the
            // same reason a comma before the closing brace is an error.
            if (peek() == '}') {
                pos_++;
                return v;
            }
            while (true) {
                std::string name = string();
                expect(':');
                // When a name occurs twice, the later value replaces the earlier one.
                v.fields[name] = value();
                if (peek() == ',') {
                    pos_++;
                    continue;
                }
                expect('}');
                return v;
            }
        }
        if (c == '[') {
            v.kind = Json::Array;
            pos_++;
            if (peek() == ']') {
                pos_++;
                return v;
            }
            while (true) {
                v.items.push_back(value());
                if (peek() == ',') {
                    pos_++;
                    continue;
                }
                expect(']');
                return v;
            }
        }
        if (c == '"') {
            v.kind = Json::String;
            v.text = string();
            return v;
        }
        if (s_.compare(pos_, 4, "null") == 0) {
            // kind is already Null by default, so only the position moves.
            pos_ += 4;
            return v;
        }
        if (s_.compare(pos_, 4, "true") == 0) {
            pos_ += 4;
            v.kind = Json::Bool;
            v.boolean = true;
            return v;
        }
        if (s_.compare(pos_, 5, "false") == 0) {
            pos_ += 5;
            v.kind = Json::Bool;
            return v;
        }
        size_t used = 0;
        // stod stops at the first character that cannot belong to the number and reports the
        // length used. The 32-character limit avoids copying the rest of the file for each number.
        // Text that is no number at all makes stod throw.
        v.number = std::stod(s_.substr(pos_, 32), &used);
        if (used == 0) fail("bad value");
        pos_ += used;
        v.kind = Json::Number;
        return v;
    }

    const std::string& s_;
    size_t pos_ = 0;
};

inline const Json& vectors() {
    // Parsed on the first call only. If loading throws, the static stays uninitialised and the
    // next call tries again.
    static const Json parsed = [] {
        std::ifstream in(std::string(VX_TEST_DATA) + "/cipher/crypto.json", std::ios::binary);
        if (!in) throw std::runtime_error("cannot open cipher/crypto.json");
        std::stringstream all;
        all << in.rdbuf();
        std::string text = all.str();
        return JsonReader(text).parse();
    }();
    return parsed;
}

inline std::vector<uint8_t> fromHex(const std::string& hex) {
    std::vector<uint8_t> out;
    // Takes two digits at a time; a single digit left at the end is ignored, so "0A1" gives just
    // 0A.
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    return out;
}

inline std::string toHex(const uint8_t* p, size_t n) {
    std::string out;
    // Two digits and the terminator. The digits are upper case, which matters where tests compare
    // with the file's text directly.
    char b[3];
    for (size_t i = 0; i < n; i++) {
        std::snprintf(b, sizeof b, "%02X", p[i]);
        out += b;
    }
    return out;
}
inline std::string toHex(const std::vector<uint8_t>& v) { return toHex(v.data(), v.size()); }

// UTF-8 (as the vectors file holds text) to UTF-16 units, surrogate pairs included.
inline std::u16string utf16(const std::string& s) {
    std::u16string out;
    for (size_t i = 0; i < s.size();) {
        uint32_t c = static_cast<uint8_t>(s[i]);
        // The lead byte tells how many bytes follow: below 0x80 none, below 0xE0 one, below 0xF0
        // two, otherwise three. The next line strips the length marks from it.
        int extra = c < 0x80 ? 0 : c < 0xE0 ? 1 : c < 0xF0 ? 2 : 3;
        c = extra == 0 ? c : extra == 1 ? (c & 0x1F) : extra == 2 ? (c & 0x0F) : (c & 0x07);
        // Each following byte adds six bits. E2 82 AC starts with 2, becomes 0x82 and then 0x20AC.
        // The bound keeps a sequence cut off at the end from reading past the string.
        for (int k = 1; k <= extra && i + k < s.size(); k++) c = (c << 6) | (static_cast<uint8_t>(s[i + k]) & 0x3F);
        i += static_cast<size_t>(extra) + 1;
        if (c >= 0x10000) {
            // Splits the code point into two surrogates: 0x1F600 leaves 0xF600, whose top bits
            // 0x3D give D83D and whose low ten bits 0x200 give DE00.
            c -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (c >> 10));
            out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
        } else {
            out += static_cast<char16_t>(c);
        }
    }
    return out;
}

}  // namespace cryptotest
