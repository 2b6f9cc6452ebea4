/*
 * Checks UTF-8 one sequence at a time and escapes text for logs on top of that check: the escaping
 * loop asks for the length at its position, copies multi-byte sequences unchanged and decides
 * single bytes itself.
 */
#include "platform/os2/utf8.h"

namespace os2host {

size_t utf8SequenceAt(std::string_view bytes, size_t at)
{
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(bytes[i]); };
    // This read is unconditional, so `at` must be less than bytes.size(); the subtraction below
    // then cannot wrap.
    const unsigned char lead = byte(at);
    if (lead < 0x80)
        return 1;
    size_t length;
    unsigned char low = 0x80, high = 0xBF; // the range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0)
            low = 0xA0; // shorter forms are overlong
        else if (lead == 0xED)
            high = 0x9F; // U+D800 to U+DFFF are surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0)
            low = 0x90;
        else if (lead == 0xF4)
            high = 0x8F; // past U+10FFFF
    } else {
        return 0;
    }
    if (bytes.size() - at < length)
        return 0;
    // Only the second byte can have a narrowed range: E0 9F 80 fails here because 9F is below A0.
    if (byte(at + 1) < low || byte(at + 1) > high)
        return 0;
    for (size_t i = 2; i < length; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80)
            return 0;
    }
    return length;
}

std::string escapedForLog(std::string_view text)
{
    static const char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        const size_t n = utf8SequenceAt(text, i);
        if (n > 1) {
            out.append(text, i, n);
            i += n;
            continue;
        }
        if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else if (n == 0 || c < 0x20 || c == 0x7F) {
            out += "\\x";
            out += hex[c >> 4];
            out += hex[c & 15];
        } else {
            out += char(c);
        }
        // An ill-formed lead uses up one byte and the next is examined afresh: E2 41 becomes \xe2
        // followed by A.
        ++i;
    }
    return out;
}

} // namespace os2host
