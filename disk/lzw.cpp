#include "disk/lzw.h"

#include <cstring>
#include <memory>

namespace dsk {

namespace {

// The dictionary, as both directions keep it: which entries there are, each one's parent
// (its string is the parent's and one byte more), and the order of reuse.
//
// Entries are reused least recently used first: the recency list holds exactly the entries
// that are no other entry's parent (their use count is 0). It is a ring through slot 0, which
// is no entry (code 0 ends the stream); an entry out of the list links to itself, so that
// taking it out again changes nothing. The bytes' codes (1 to 256) and slot 0 count uses too,
// from a start that keeps them from ever reaching 0: so they never join the list, and no step
// needs to ask whether a parent is an entry.
class Dictionary
{
public:
    Dictionary()
    {
        for (unsigned c = 0; c < kFirstEntry; ++c) {
            m_links[c].uses = kNeverFree;
            m_links[c].older = m_links[c].newer = uint16_t(c);
        }
        for (unsigned c = kFirstEntry; c < kCodeCount; ++c)
            append(c);
    }

    // The entry that the next code read makes.
    unsigned next() const { return m_links[0].newer; }
    unsigned parent(unsigned e) const { return m_links[e].parent; }

    // Makes next() the entry for `parent`'s string and one byte more; the string it stood for
    // until now is gone, and its parent loses a use. A parent that is that entry itself (a
    // damaged stream) counts no use, so that the entry stays in the list; using it would never
    // end. Returns the entry.
    unsigned make(unsigned parent)
    {
        const unsigned e = next();
        unlink(e);
        if (--m_links[m_links[e].parent].uses == 0)
            append(m_links[e].parent);
        if (parent == e) {
            m_links[e].parent = 0;
            ++m_links[0].uses;
        } else {
            m_links[e].parent = uint16_t(parent);
            ++m_links[parent].uses;
            unlink(parent);
        }
        append(e);
        return e;
    }

private:
    // Above any count of uses that entries can give (fewer than 4096).
    static constexpr uint16_t kNeverFree = 0x8000;

    // What the recency list's steps use: half of the decoder's dictionary, each half fitting
    // the processor's nearest cache.
    struct Link
    {
        uint16_t parent = 0;
        uint16_t uses = 0;
        uint16_t older = 0;
        uint16_t newer = 0;
    };

    void unlink(unsigned c)
    {
        Link &e = m_links[c];
        m_links[e.older].newer = e.newer;
        m_links[e.newer].older = e.older;
        e.older = e.newer = uint16_t(c);
    }

    void append(unsigned c)
    {
        Link &e = m_links[c];
        Link &ring = m_links[0];
        e.older = ring.older;
        e.newer = 0;
        m_links[ring.older].newer = uint16_t(c);
        ring.older = uint16_t(c);
    }

    Link m_links[kCodeCount];
};

// As an entry is made from the code before the current one and the current code's first byte,
// its string is the text that those two codes put out, one after the other. So the decoder
// keeps it as where that text starts in the output, and puts a code out by copying.
class Decoder
{
public:
    bool run(const uint8_t *stream, size_t size, uint8_t *out, size_t expected, std::string &why)
    {
        size_t produced = 0;
        unsigned previous = 0; // 0: no code yet
        size_t previousAt = 0;
        size_t previousLength = 0;
        for (size_t index = 0;; ++index) {
            // Two codes in three bytes.
            const size_t at = index / 2 * 3 + (index & 1);
            if (at + 1 >= size) {
                why = "the compressed data ends without its end code, after "
                        + std::to_string(produced) + " of " + std::to_string(expected) + " bytes";
                return false;
            }
            const unsigned code = index & 1 ? unsigned(stream[at] & 0x0F) << 8 | stream[at + 1]
                                            : unsigned(stream[at]) << 4 | stream[at + 1] >> 4;
            if (code == kEndCode) {
                if (produced == expected)
                    return true;
                why = "the compressed data holds only " + std::to_string(produced) + " of the "
                        + std::to_string(expected) + " bytes of its sectors";
                return false;
            }
            unsigned taken = 0;
            if (previous != 0) {
                const bool selfParent = previous == m_dictionary.next();
                taken = m_dictionary.make(previous);
                Text &text = m_texts[taken];
                text.at = uint32_t(previousAt);
                text.length = uint16_t(previousLength + 1);
                text.flags = selfParent ? kDefined | kSelfParent : kDefined;
            } else if (code >= kFirstEntry) {
                why = "the compressed data begins with the code " + std::to_string(code)
                        + ", which stands for no byte";
                return false;
            }
            const size_t room = expected - produced;
            size_t length = 1;
            uint8_t *dest = out + produced;
            if (code < kFirstEntry) {
                if (room == 0) {
                    why = tooMuch(expected);
                    return false;
                }
                *dest = uint8_t(code - 1);
            } else {
                const Text &entry = m_texts[code];
                if (!(entry.flags & kDefined)) {
                    why = "the compressed data uses the code " + std::to_string(code)
                            + ", which is not defined yet (code " + std::to_string(index + 1) + ")";
                    return false;
                }
                if (entry.flags & kSelfParent) {
                    why = "the compressed data uses the dictionary entry " + std::to_string(code)
                            + ", which it made its own parent (code " + std::to_string(index + 1)
                            + ")";
                    return false;
                }
                length = entry.length;
                if (length > room) {
                    why = tooMuch(expected);
                    return false;
                }
                const uint8_t *src = out + entry.at;
                if (code == taken) {
                    // The entry just made from the previous code: that code's text and its own
                    // first byte, which the copy reaches as it goes.
                    for (size_t i = 0; i < length; ++i)
                        dest[i] = src[i];
                } else if (length <= 16 && room >= 16) {
                    // Most texts are short: sixteen bytes in two moves, read before they are
                    // written (the text lies before dest, but may end less than 16 bytes
                    // before it), the bytes past the text overwritten by the codes to come.
                    uint64_t head, tail;
                    std::memcpy(&head, src, 8);
                    std::memcpy(&tail, src + 8, 8);
                    std::memcpy(dest, &head, 8);
                    std::memcpy(dest + 8, &tail, 8);
                } else {
                    std::memcpy(dest, src, length);
                }
            }
            previous = code;
            previousAt = produced;
            previousLength = length;
            produced += length;
        }
    }

private:
    static constexpr uint8_t kDefined = 1;
    static constexpr uint8_t kSelfParent = 2;

    // The other half: what putting out a code uses.
    struct Text
    {
        uint32_t at = 0;
        uint16_t length = 0; // at most one more than the entries there are
        uint8_t flags = 0;
    };

    static std::string tooMuch(size_t expected)
    {
        return "the compressed data holds more than the " + std::to_string(expected)
                + " bytes of its sectors";
    }

    Dictionary m_dictionary;
    Text m_texts[kCodeCount];
};

// The encoder finds its matches through a table from (parent, byte) to the entry.
class Encoder
{
public:
    std::vector<uint8_t> run(const uint8_t *data, size_t size)
    {
        std::vector<unsigned> codes;
        codes.reserve(size / 2 + 2);
        size_t pos = 0;
        bool first = true;
        while (pos < size) {
            if (!first) {
                // The decoder makes its entry as it reads the next code, before it looks
                // that code up: so must the encoder, before it looks for the next match.
                make(codes.back(), data[pos]);
            }
            first = false;
            unsigned match = data[pos++] + 1u;
            while (pos < size) {
                const unsigned longer = m_child[match][data[pos]];
                if (longer == 0)
                    break;
                match = longer;
                ++pos;
            }
            // The next step takes the next entry; were that this match, the entry would
            // become its own parent. One byte less is a match that is some entry's parent
            // (or a byte), never the next to be taken.
            if (pos < size && match >= kFirstEntry && match == m_dictionary.next()) {
                match = m_dictionary.parent(match);
                --pos;
            }
            codes.push_back(match);
        }
        codes.push_back(kEndCode);
        if (codes.size() % 2)
            codes.push_back(kEndCode);
        std::vector<uint8_t> out;
        out.reserve(codes.size() / 2 * 3);
        for (size_t i = 0; i < codes.size(); i += 2) {
            const unsigned a = codes[i];
            const unsigned b = codes[i + 1];
            out.push_back(uint8_t(a >> 4));
            out.push_back(uint8_t((a & 0x0F) << 4 | b >> 8));
            out.push_back(uint8_t(b & 0xFF));
        }
        return out;
    }

private:
    // What the decoder does on reading each code after the first: the next entry becomes
    // (previous code, first byte of the current code).
    void make(unsigned previous, uint8_t byte)
    {
        const unsigned e = m_dictionary.next();
        if (m_defined[e]) {
            uint16_t &child = m_child[m_dictionary.parent(e)][m_byte[e]];
            if (child == e)
                child = 0;
        }
        m_dictionary.make(previous);
        m_defined[e] = true;
        m_byte[e] = byte;
        m_child[previous][byte] = uint16_t(e);
    }

    Dictionary m_dictionary;
    uint16_t m_child[kCodeCount][256] = {};
    uint8_t m_byte[kCodeCount] = {};
    bool m_defined[kCodeCount] = {};
};

} // namespace

bool decompress(const uint8_t *stream, size_t size, uint8_t *out, size_t expected, std::string &why)
{
    const auto decoder = std::make_unique<Decoder>();
    return decoder->run(stream, size, out, expected, why);
}

std::vector<uint8_t> compress(const uint8_t *data, size_t size)
{
    const auto encoder = std::make_unique<Encoder>();
    return encoder->run(data, size);
}

} // namespace dsk
