// Text on a diskette and in messages: short names and comments in the diskette's code page,
// and names quoted for messages.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace fat {

// Converts short names from the diskette's code page into UTF-8 (through iconv).
class CodePage
{
public:
    CodePage() = default;
    ~CodePage();
    CodePage(const CodePage &) = delete;
    CodePage &operator=(const CodePage &) = delete;

    // "850", "cp850" or any name iconv knows. False, with why set, when there is no such code
    // page.
    bool open(const std::string &name, std::string &why);
    // The code page that PAKMULE_CODEPAGE names, else kDefaultCodePage.
    bool openChosen(std::string &why);
    const std::string &name() const { return m_name; }
    // False when the bytes are no text in this code page.
    bool toUtf8(std::string_view bytes, std::string &out) const;
    // The other way: false when the text holds a letter the code page does not have.
    bool fromUtf8(std::string_view text, std::string &out) const;

private:
    void *m_cd = nullptr;
    void *m_back = nullptr;
    std::string m_name;
};

// The code page of OS/2 diskettes of Western Europe and America.
constexpr const char *kDefaultCodePage = "850";
// The environment variable that chooses another code page.
constexpr const char *kCodePageVariable = "PAKMULE_CODEPAGE";

// A name or path as messages quote it: in double quotes, its control bytes (NUL too) and the
// bytes that are no UTF-8 written as \xNN, so that nothing of it is lost or acts on the
// terminal.
std::string quoted(std::string_view name);

// A count as messages give it, its digits in groups of three: "1,474,560".
std::string grouped(size_t n);

// Bytes as hex, "41 42": what of a name is no text.
std::string hexBytes(std::string_view bytes);

// An image's comment as text: its bytes read in the code page like the names, CR LF and lone
// CRs as line ends, a Ctrl-Z that ends a DOS text dropped, other control bytes as \xNN.
std::string commentText(std::string_view bytes, const CodePage &codePage);

// The comment text turned back into the bytes an image stores: the code page's letters, line
// ends as CR LF. False, with why set, when a letter of it is not in the code page.
bool commentBytes(std::string_view text, const CodePage &codePage, std::string &out,
                  std::string &why);

} // namespace fat
