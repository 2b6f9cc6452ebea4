// Reading the files of a FAT12 or FAT16 diskette held in memory, with every check that a copy
// needs to be whole: each file's clusters hold at least the bytes its directory entry gives,
// no two files or folders share a cluster (so no folder contains itself), every sector that
// the file system uses lies inside the image, and every name converts without loss into a
// name of its own on the drive. Names compare as the drive compares them, without regard to
// ASCII letter case (platform/os2/asciicase.h). Writing the files out is fatcopy.h's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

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

// The longest name that a file of this system can have, in bytes of UTF-8.
constexpr size_t kMaxNameBytes = 255;

// A name or path as messages quote it: in double quotes, its control bytes (NUL too) and the
// bytes that are no UTF-8 written as \xNN, so that nothing of it is lost or acts on the
// terminal.
std::string quoted(std::string_view name);

// An image's comment as text: its bytes read in the code page like the names, CR LF and lone
// CRs as line ends, a Ctrl-Z that ends a DOS text dropped, other control bytes as \xNN.
std::string commentText(std::string_view bytes, const CodePage &codePage);

// The comment text turned back into the bytes an image stores: the code page's letters, line
// ends as CR LF. False, with why set, when a letter of it is not in the code page.
bool commentBytes(std::string_view text, const CodePage &codePage, std::string &out,
                  std::string &why);

struct Node
{
    std::string name; // UTF-8; empty for the root folder
    size_t parent = 0; // index of the folder that holds it
    bool folder = false;
    uint32_t size = 0; // files: the bytes
    uint16_t date = 0; // as in the directory entry; 0 for the root folder
    uint16_t time = 0;
    // Folders: their entries are nodes[firstChild, firstChild + children).
    size_t firstChild = 0;
    size_t children = 0;
    // Files: where their bytes lie in the disk, in order, runs of adjacent clusters joined.
    std::vector<std::pair<size_t, size_t>> extents; // offset, length
};

struct Listing
{
    std::string error; // empty when the disk can be copied whole
    // nodes[0] is the root folder; a folder's entries follow one another, each folder after
    // the folder that holds it.
    std::vector<Node> nodes;
    size_t files = 0;
    // The volume label: the root folder's label entry, else the boot sector's; UTF-8, its
    // trailing blanks gone. Empty when the disk has none.
    std::string label;

    // "DOCS/NOTES.TXT"
    std::string path(size_t node) const;
};

// Reads the whole directory tree of the disk. Nothing in the disk is trusted: any fault gives
// an error that names it, and the result never refers outside `disk`.
Listing read(const std::vector<uint8_t> &disk, const CodePage &codePage);

// A file's bytes, from its extents in the disk.
std::string contents(const Node &file, const std::vector<uint8_t> &disk);

} // namespace fat
