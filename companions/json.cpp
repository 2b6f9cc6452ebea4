/*
 * Turns JSON text into a tree of Value objects by recursive descent, and quotes strings for
 * output. A reader looks at one character to choose the routine for that kind of value, and
 * objects and arrays call back into value() one level deeper. These routines advance one shared
 * position. The first failure stores its reason and unwinds as false up to document(), which adds
 * the offset. Lookups in the finished tree fall back on one shared null value, so a missing member
 * can be read like a present one.
 */
#include "companions/json.h"

#include <cstdio>
#include <cstdlib>

namespace json {

namespace {

// The outermost value has depth 0 and depth 64 is still read, so 65 arrays may nest if the
// innermost is empty; an item in that one would be at depth 65 and fails.
constexpr int kMaxDepth = 64;

// One object for the whole program: has() recognises a missing member by this address, so it must
// stay a single static and not be returned by value.
const Value &nullValue()
{
    static const Value none;
    return none;
}

class Reader
{
public:
    explicit Reader(std::string_view text) : m_text(text) { }

    bool document(Value &out, std::string &why)
    {
        // The offset is where reading stopped, which can be just past the offending character, as
        // the string routines step over a character before judging it.
        if (!value(out, 0)) {
            why = m_why + " at offset " + std::to_string(m_pos);
            return false;
        }
        blanks();
        if (m_pos != m_text.size()) {
            why = "text follows the value at offset " + std::to_string(m_pos);
            return false;
        }
        return true;
    }

private:
    bool fail(const char *why)
    {
        m_why = why;
        return false;
    }

    void blanks()
    {
        while (m_pos < m_text.size()
               && (m_text[m_pos] == ' ' || m_text[m_pos] == '\t' || m_text[m_pos] == '\n'
                   || m_text[m_pos] == '\r'))
            ++m_pos;
    }

    // Checks only that the text continues with w. In "nullx" the word is accepted and the "x" left
    // over then fails in document() or sequence().
    bool word(std::string_view w)
    {
        if (m_text.substr(m_pos, w.size()) != w)
            return fail("unknown word");
        m_pos += w.size();
        return true;
    }

    // Expects `out` freshly constructed: "false" and "null" rely on the default members, and
    // strings, keys and items are appended to what is there.
    bool value(Value &out, int depth)
    {
        if (depth > kMaxDepth)
            return fail("nested too deeply");
        blanks();
        if (m_pos >= m_text.size())
            return fail("the text ends where a value should be");
        const char c = m_text[m_pos];
        switch (c) {
        case '{':
            return object(out, depth);
        case '[':
            return array(out, depth);
        case '"':
            out.type = Value::Type::String;
            return string(out.text);
        case 't':
            out.type = Value::Type::Bool;
            out.boolean = true;
            return word("true");
        case 'f':
            out.type = Value::Type::Bool;
            return word("false");
        case 'n':
            return word("null");
        // Anything else is tried as a number, so a stray character such as "]" in "[1,]" is
        // reported there as a missing value.
        default:
            return number(out);
        }
    }

    // The members of an object or the items of an array, one `element` each, up to `close`.
    template<typename Element>
    bool sequence(char close, const char *expected, Element element)
    {
        ++m_pos; // the opening bracket
        blanks();
        if (m_pos < m_text.size() && m_text[m_pos] == close) {
            ++m_pos;
            return true;
        }
        for (;;) {
            if (!element())
                return false;
            blanks();
            if (m_pos < m_text.size() && m_text[m_pos] == ',') {
                ++m_pos;
                // After a comma another element must follow, as the closing bracket is not looked
                // for again; this rejects a trailing comma.
                continue;
            }
            if (m_pos < m_text.size() && m_text[m_pos] == close) {
                ++m_pos;
                return true;
            }
            return fail(expected);
        }
    }

    bool object(Value &out, int depth)
    {
        out.type = Value::Type::Object;
        return sequence('}', "a comma or the object's end should be here", [&] {
            blanks();
            if (m_pos >= m_text.size() || m_text[m_pos] != '"')
                return fail("a member name should be here");
            std::string key;
            if (!string(key))
                return false;
            blanks();
            if (m_pos >= m_text.size() || m_text[m_pos] != ':')
                return fail("a colon should follow the member name");
            ++m_pos;
            // keys and items grow together, so that keys[i] names items[i]. A repeated name is
            // kept as a further pair.
            out.keys.push_back(std::move(key));
            out.items.emplace_back();
            // The reference to the new item stays valid during the call, because the nested value
            // grows its own items and not this vector.
            return value(out.items.back(), depth + 1);
        });
    }

    bool array(Value &out, int depth)
    {
        out.type = Value::Type::Array;
        return sequence(']', "a comma or the array's end should be here", [&] {
            out.items.emplace_back();
            return value(out.items.back(), depth + 1);
        });
    }

    // Reads exactly four hex digits of either case, high digit first: "00e9" gives 0xE9. The
    // length is checked up front, so the loop needs no end test.
    bool hex4(unsigned &code)
    {
        if (m_pos + 4 > m_text.size())
            return fail("the text ends inside an escape");
        code = 0;
        for (int i = 0; i < 4; ++i) {
            const char h = m_text[m_pos++];
            code <<= 4;
            if (h >= '0' && h <= '9')
                code |= unsigned(h - '0');
            else if (h >= 'a' && h <= 'f')
                code |= unsigned(h - 'a' + 10);
            else if (h >= 'A' && h <= 'F')
                code |= unsigned(h - 'A' + 10);
            else
                return fail("a \\u escape needs four hex digits");
        }
        return true;
    }

    // Appends one code point in one to four bytes: 0xE9 falls in the second range and becomes C3
    // A9. Surrogates must be sorted out by the caller.
    static void utf8(unsigned code, std::string &out)
    {
        if (code < 0x80) {
            out += char(code);
        } else if (code < 0x800) {
            out += char(0xC0 | (code >> 6));
            out += char(0x80 | (code & 0x3F));
        } else if (code < 0x10000) {
            out += char(0xE0 | (code >> 12));
            out += char(0x80 | ((code >> 6) & 0x3F));
            out += char(0x80 | (code & 0x3F));
        } else {
            out += char(0xF0 | (code >> 18));
            out += char(0x80 | ((code >> 12) & 0x3F));
            out += char(0x80 | ((code >> 6) & 0x3F));
            out += char(0x80 | (code & 0x3F));
        }
    }

    bool string(std::string &out)
    {
        ++m_pos; // the opening quote
        for (;;) {
            if (m_pos >= m_text.size())
                return fail("the text ends inside a string");
            const char c = m_text[m_pos++];
            if (c == '"')
                return true;
            // The cast matters where char is signed: bytes of UTF-8 letters from 0x80 up would be
            // negative there and be taken for control characters.
            if (static_cast<unsigned char>(c) < 0x20)
                return fail("a control character inside a string");
            if (c != '\\') {
                out += c;
                continue;
            }
            if (m_pos >= m_text.size())
                return fail("the text ends inside an escape");
            const char e = m_text[m_pos++];
            switch (e) {
            case '"':
            case '\\':
            case '/':
                out += e;
                break;
            case 'b':
                out += '\b';
                break;
            case 'f':
                out += '\f';
                break;
            case 'n':
                out += '\n';
                break;
            case 'r':
                out += '\r';
                break;
            case 't':
                out += '\t';
                break;
            case 'u': {
                unsigned code;
                if (!hex4(code))
                    return false;
                if (code >= 0xD800 && code < 0xDC00) {
                    unsigned low;
                    if (m_text.substr(m_pos, 2) != "\\u")
                        return fail("a lone surrogate in a string");
                    m_pos += 2;
                    if (!hex4(low))
                        return false;
                    if (low < 0xDC00 || low >= 0xE000)
                        return fail("a lone surrogate in a string");
                    code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
                } else if (code >= 0xDC00 && code < 0xE000) {
                    return fail("a lone surrogate in a string");
                }
                utf8(code, out);
                break;
            }
            default:
                return fail("an unknown escape in a string");
            }
        }
    }

    bool number(Value &out)
    {
        const size_t start = m_pos;
        if (m_pos < m_text.size() && m_text[m_pos] == '-')
            ++m_pos;
        const auto digits = [this] {
            const size_t from = m_pos;
            while (m_pos < m_text.size() && m_text[m_pos] >= '0' && m_text[m_pos] <= '9')
                ++m_pos;
            return m_pos > from;
        };
        if (!digits())
            return fail("a value should be here");
        // The comma operator steps over the point before digits() runs, so "1." fails while "1.5"
        // goes on.
        if (m_pos < m_text.size() && m_text[m_pos] == '.' && (++m_pos, !digits()))
            return fail("digits should follow the decimal point");
        if (m_pos < m_text.size() && (m_text[m_pos] == 'e' || m_text[m_pos] == 'E')) {
            ++m_pos;
            if (m_pos < m_text.size() && (m_text[m_pos] == '+' || m_text[m_pos] == '-'))
                ++m_pos;
            if (!digits())
                return fail("digits should follow the exponent");
        }
        out.type = Value::Type::Number;
        // strtod needs a terminated string, which a view into the text does not give, hence the
        // copy of just the number's characters.
        out.number = std::strtod(std::string(m_text.substr(start, m_pos - start)).c_str(), nullptr);
        return true;
    }

    std::string_view m_text;
    size_t m_pos = 0;
    std::string m_why;
};

} // namespace

// Searches in reading order, so the first of several equal names wins. Lookups can be chained,
// since a missing step gives a null value whose own lookups give null again.
const Value &Value::operator[](std::string_view key) const
{
    if (type == Type::Object) {
        for (size_t i = 0; i < keys.size(); ++i) {
            if (keys[i] == key)
                return items[i];
        }
    }
    return nullValue();
}

bool Value::has(std::string_view key) const
{
    // Compares addresses, not types, so a member that is present with the value null still counts
    // as there.
    return &(*this)[key] != &nullValue();
}

const std::string &Value::string() const
{
    return type == Type::String ? text : nullValue().text;
}

bool parse(std::string_view text, Value &out, std::string &why)
{
    // Clears what an earlier parse left. After a failure `out` may hold a partly built tree, so it
    // is meaningful only when the result is true.
    out = Value();
    return Reader(text).document(out, why);
}

std::string quote(std::string_view text)
{
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", unsigned(c));
            out += buf;
        } else {
            out += c;
        }
    }
    return out + '"';
}

} // namespace json
