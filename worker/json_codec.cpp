#include "json_codec.h"

namespace lumo::json {

namespace {

constexpr int kMaxDepth = 8;

char HexDigit(unsigned value) {
    return "0123456789abcdef"[value & 0xF];
}

int HexValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

class Parser {
  public:
    explicit Parser(const std::string& text) : text_(text) {}

    bool ParseAll(Value& value) {
        SkipBlanks();
        if (!ParseValue(value, 0)) {
            return false;
        }
        SkipBlanks();
        return at_ == text_.size() || Fail("bytes after the value");
    }

    const std::string& error() const { return error_; }

  private:
    bool Fail(const std::string& what) {
        if (error_.empty()) {
            error_ = what + " at byte " + std::to_string(at_ + 1);
        }
        return false;
    }

    bool AtEnd() const { return at_ >= text_.size(); }
    char Peek() const { return AtEnd() ? '\0' : text_[at_]; }

    void SkipBlanks() {
        while (!AtEnd() && (Peek() == ' ' || Peek() == '\t' || Peek() == '\n' || Peek() == '\r')) {
            ++at_;
        }
    }

    bool Expect(const char* word) {
        for (const char* c = word; *c != '\0'; ++c, ++at_) {
            if (Peek() != *c) {
                return Fail(std::string("expected ") + word);
            }
        }
        return true;
    }

    bool ParseValue(Value& value, int depth) {
        if (depth > kMaxDepth) {
            return Fail("nested too deep");
        }
        switch (Peek()) {
        case '{':
            return ParseObject(value, depth);
        case '[':
            return ParseArray(value, depth);
        case '"':
            value.type = Value::Type::String;
            return ParseString(value.text);
        case 't':
            value.type = Value::Type::Bool;
            value.boolean = true;
            return Expect("true");
        case 'f':
            value.type = Value::Type::Bool;
            return Expect("false");
        case 'n':
            value.type = Value::Type::Null;
            return Expect("null");
        default:
            value.type = Value::Type::Number;
            return ParseNumber(value.text);
        }
    }

    bool ParseObject(Value& value, int depth) {
        value.type = Value::Type::Object;
        ++at_; // '{'
        SkipBlanks();
        if (Peek() == '}') {
            ++at_;
            return true;
        }
        for (;;) {
            SkipBlanks();
            std::string key;
            if (Peek() != '"' || !ParseString(key)) {
                return Fail("expected a member's name");
            }
            SkipBlanks();
            if (Peek() != ':') {
                return Fail("expected ':'");
            }
            ++at_;
            SkipBlanks();
            value.members.emplace_back(std::move(key), Value{});
            if (!ParseValue(value.members.back().second, depth + 1)) {
                return false;
            }
            SkipBlanks();
            if (Peek() == '}') {
                ++at_;
                return true;
            }
            if (Peek() != ',') {
                return Fail("expected ',' or '}'");
            }
            ++at_;
        }
    }

    bool ParseArray(Value& value, int depth) {
        value.type = Value::Type::Array;
        ++at_; // '['
        SkipBlanks();
        if (Peek() == ']') {
            ++at_;
            return true;
        }
        for (;;) {
            SkipBlanks();
            value.items.emplace_back();
            if (!ParseValue(value.items.back(), depth + 1)) {
                return false;
            }
            SkipBlanks();
            if (Peek() == ']') {
                ++at_;
                return true;
            }
            if (Peek() != ',') {
                return Fail("expected ',' or ']'");
            }
            ++at_;
        }
    }

    bool ParseEscape(std::string& bytes) {
        const char c = Peek();
        ++at_;
        switch (c) {
        case '"':
        case '\\':
        case '/':
            bytes += c;
            return true;
        case 'b':
            bytes += '\b';
            return true;
        case 'f':
            bytes += '\f';
            return true;
        case 'n':
            bytes += '\n';
            return true;
        case 'r':
            bytes += '\r';
            return true;
        case 't':
            bytes += '\t';
            return true;
        case 'u':
            return ParseCodeUnit(bytes);
        default:
            --at_;
            return Fail("unknown escape");
        }
    }

    bool ParseCodeUnit(std::string& bytes) {
        unsigned unit = 0;
        for (int i = 0; i < 4; ++i, ++at_) {
            const int digit = HexValue(Peek());
            if (digit < 0) {
                return Fail("expected four hex digits");
            }
            unit = unit << 4 | static_cast<unsigned>(digit);
        }
        if (unit > 0xFF) {
            return Fail("a character beyond \\u00ff");
        }
        bytes += static_cast<char>(unit);
        return true;
    }

    bool ParseString(std::string& bytes) {
        ++at_; // '"'
        for (;;) {
            if (AtEnd()) {
                return Fail("unterminated string");
            }
            const unsigned char c = static_cast<unsigned char>(Peek());
            if (c == '"') {
                ++at_;
                return true;
            }
            if (c < 0x20 || c >= 0x7F) {
                return Fail("a raw byte outside printable ASCII in a string");
            }
            ++at_;
            if (c != '\\') {
                bytes += static_cast<char>(c);
            } else if (!ParseEscape(bytes)) {
                return false;
            }
        }
    }

    bool ParseDigits(std::string& literal) {
        const size_t start = at_;
        while (IsDigit(Peek())) {
            literal += Peek();
            ++at_;
        }
        return at_ > start || Fail("expected a digit");
    }

    bool ParseNumber(std::string& literal) {
        if (Peek() == '-') {
            literal += '-';
            ++at_;
        }
        if (Peek() == '0') {
            literal += '0';
            ++at_;
        } else if (!IsDigit(Peek()) || !ParseDigits(literal)) {
            return Fail("expected a value");
        }
        if (Peek() == '.') {
            literal += '.';
            ++at_;
            if (!ParseDigits(literal)) {
                return false;
            }
        }
        if (Peek() == 'e' || Peek() == 'E') {
            literal += 'e';
            ++at_;
            if (Peek() == '+' || Peek() == '-') {
                literal += Peek();
                ++at_;
            }
            return ParseDigits(literal);
        }
        return true;
    }

    const std::string& text_;
    size_t at_ = 0;
    std::string error_;
};

} // namespace

void AppendString(std::string& out, const std::string& bytes, NonAscii non_ascii) {
    out += '"';
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        const bool kept_as_utf8 = byte >= 0x80 && non_ascii == NonAscii::Utf8Kept;
        if (byte == '"' || byte == '\\') {
            out += '\\';
            out += c;
        } else if (byte == '\n') {
            out += "\\n";
        } else if (byte == '\t') {
            out += "\\t";
        } else if (byte == '\r') {
            out += "\\r";
        } else if ((byte < 0x20 || byte >= 0x7F) && !kept_as_utf8) {
            out += "\\u00";
            out += HexDigit(byte >> 4);
            out += HexDigit(byte);
        } else {
            out += c;
        }
    }
    out += '"';
}

const Value* Value::Find(const std::string& key) const {
    for (const auto& member : members) {
        if (member.first == key) {
            return &member.second;
        }
    }
    return nullptr;
}

bool Parse(const std::string& text, Value& value, std::string& error) {
    Parser parser(text);
    value = Value{};
    const bool parsed = parser.ParseAll(value);
    error = parsed ? std::string() : parser.error();
    return parsed;
}

} // namespace lumo::json
