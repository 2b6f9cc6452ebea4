/*
 * Converts text between a diskette's code page and UTF-8 and makes names, counts and bytes
 * readable in messages. A CodePage holds two iconv descriptors, one for each direction; until
 * open() or openChosen() has set them, both conversions return false. Both go through convert(),
 * and the comment functions add the change between CR LF and plain LF. Calls on one CodePage share
 * its descriptors and their shift state, so two threads must not convert through it at once.
 */
#include "disk/text.h"

#include "platform/os2/utf8.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iconv.h>

namespace fat {

namespace {

std::string escapedByte(uint8_t b)
{
    char buf[8];
    std::snprintf(buf, sizeof buf, "\\x%02X", unsigned(b));
    return buf;
}

// Converts through an iconv descriptor; false when the bytes do not convert without loss.
bool convert(void *handle, std::string_view bytes, std::string &out)
{
    // Cleared before bytes is copied, so bytes must not view into out. After a false return out
    // may hold a part of the result.
    out.clear();
    if (!handle)
        return false;
    const iconv_t cd = iconv_t(handle);
    // The descriptor is reused, and a call that failed half-way may have left it in a shifted
    // state.
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    std::string in(bytes);
    char *inPtr = in.data();
    size_t inLeft = in.size();
    char buf[256];
    bool flushed = false;
    while (!flushed) {
        char *outPtr = buf;
        size_t outLeft = sizeof buf;
        // With the input used up, a last call ends the state of code pages that shift.
        const bool flushing = inLeft == 0;
        const size_t rc = flushing ? iconv(cd, nullptr, nullptr, &outPtr, &outLeft)
                                   : iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft);
        out.append(buf, size_t(outPtr - buf));
        // E2BIG only means that buf is full, and the next round goes on where inPtr stopped: a
        // 600-byte result takes at least three rounds.
        if (rc == size_t(-1) && errno != E2BIG)
            return false;
        // A character that had to be replaced by another would be a loss.
        if (rc != size_t(-1) && rc != 0)
            return false;
        flushed = flushing && rc != size_t(-1);
    }
    return true;
}

} // namespace

CodePage::~CodePage()
{
    if (m_cd)
        iconv_close(iconv_t(m_cd));
    if (m_back)
        iconv_close(iconv_t(m_back));
}

bool CodePage::open(const std::string &name, std::string &why)
{
    std::string iconvName = name;
    if (!name.empty() && name.find_first_not_of("0123456789") == std::string::npos)
        iconvName = "CP" + name;
    const iconv_t cd = iconv_open("UTF-8", iconvName.c_str());
    // Both directions are opened before a member changes, so after a failure a code page opened
    // earlier still works. If the first open fails, back takes its error value and one test covers
    // both.
    const iconv_t back = cd == iconv_t(-1) ? cd : iconv_open(iconvName.c_str(), "UTF-8");
    if (back == iconv_t(-1)) {
        why = "there is no code page " + quoted(name)
                + " on this system (iconv: " + std::string(std::strerror(errno)) + ")";
        if (cd != iconv_t(-1))
            iconv_close(cd);
        return false;
    }
    if (m_cd)
        iconv_close(iconv_t(m_cd));
    if (m_back)
        iconv_close(iconv_t(m_back));
    m_cd = cd;
    m_back = back;
    m_name = name;
    return true;
}

bool CodePage::openChosen(std::string &why)
{
    const char *chosen = std::getenv(kCodePageVariable);
    return open(chosen && *chosen ? chosen : kDefaultCodePage, why);
}

bool CodePage::toUtf8(std::string_view bytes, std::string &out) const
{
    return convert(m_cd, bytes, out);
}

bool CodePage::fromUtf8(std::string_view text, std::string &out) const
{
    return convert(m_back, text, out);
}

std::string quoted(std::string_view name)
{
    std::string out = "\"";
    // Moves on by a whole UTF-8 sequence or by one escaped byte, so a bad byte does not take its
    // neighbours with it.
    for (size_t i = 0; i < name.size();) {
        const auto b = uint8_t(name[i]);
        // A byte that is no UTF-8 (a host name in another code page) is written as its value.
        const size_t n = os2host::utf8SequenceAt(name, i);
        if (n == 0 || b < 0x20 || b == 0x7F) {
            out += escapedByte(b);
            ++i;
        } else {
            out.append(name, i, n);
            i += n;
        }
    }
    return out + "\"";
}

std::string grouped(size_t n)
{
    const std::string digits = std::to_string(n);
    std::string out;
    for (size_t i = 0; i < digits.size(); ++i) {
        // A comma goes before a digit when the digits from it to the end are a multiple of three:
        // in 1474560 at i = 1 (six left) and i = 4 (three left).
        if (i > 0 && (digits.size() - i) % 3 == 0)
            out += ',';
        out += digits[i];
    }
    return out;
}

std::string hexBytes(std::string_view bytes)
{
    std::string out;
    for (const char c : bytes) {
        char buf[4];
        std::snprintf(buf, sizeof buf, "%s%02X", out.empty() ? "" : " ", unsigned(uint8_t(c)));
        out += buf;
    }
    return out;
}

std::string commentText(std::string_view bytes, const CodePage &codePage)
{
    while (!bytes.empty() && bytes.back() == 0x1A)
        bytes.remove_suffix(1);
    std::string text;
    if (!codePage.toUtf8(bytes, text)) {
        // A code page with holes: what it cannot read stays visible as bytes.
        text.clear();
        // One unreadable byte sends the whole comment this way, so readable letters from 0x80 up
        // are escaped too. Control bytes are left to the loop below.
        for (const char c : bytes)
            text += uint8_t(c) < 0x80 ? std::string(1, c) : escapedByte(uint8_t(c));
    }
    std::string out;
    // Bytes from 0x80 up belong to UTF-8 letters by now and pass unchanged.
    for (size_t i = 0; i < text.size(); ++i) {
        const auto b = uint8_t(text[i]);
        if (b == '\r') {
            out += '\n';
            if (i + 1 < text.size() && text[i + 1] == '\n')
                ++i;
        } else if (b == '\n' || b == '\t' || (b >= 0x20 && b != 0x7F)) {
            out += text[i];
        } else {
            out += escapedByte(b);
        }
    }
    return out;
}

bool commentBytes(std::string_view text, const CodePage &codePage, std::string &out,
                  std::string &why)
{
    // Expects lines that end in a lone LF, as commentText returns them.
    std::string lines;
    for (const char c : text) {
        if (c == '\n')
            lines += '\r';
        lines += c;
    }
    if (!codePage.fromUtf8(lines, out)) {
        why = "the comment holds letters that code page " + codePage.name()
                + " does not have, or is no UTF-8";
        return false;
    }
    return true;
}

} // namespace fat
