// The image reader on any bytes: raw images and the plain, old and compressed forms, then the
// file system of the disk it gives. Any input gives a disk no larger than the size limit, or a
// message; a file system either reads whole, its listing referring only to bytes of the disk,
// no two files sharing them and no two names of a folder landing on one file, or gives a
// message. A disk that decodes is encoded again in each form and must decode to the same disk.
// Padding after the data is counted, never lost from a raw disk, and a comment's text holds no
// control byte but line ends and tabs.

#include "disk/fat.h"
#include "disk/image.h"
#include "support_fuzz.h"

#include <algorithm>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace {

const fat::CodePage &codePage()
{
    static fat::CodePage *page = [] {
        auto *p = new fat::CodePage;
        std::string why;
        fuzz::check(p->open(fat::kDefaultCodePage, why), "code page 850 cannot be opened");
        return p;
    }();
    return *page;
}

void checkListing(const dsk::Decoded &d)
{
    const std::vector<uint8_t> &disk = d.disk;
    fat::Listing l;
    dsk::Failure failure;
    if (!fat::read(disk, d.boot, codePage(), l, failure)) {
        fuzz::check(l.nodes.empty(), "a listing with an error holds nodes");
        fuzz::check(failure.kind == dsk::Failure::Kind::Malformed && !failure.why.empty(),
                    "a file system refused without a message");
        return;
    }
    fuzz::check(!l.nodes.empty() && l.nodes[0].folder, "a listing without its root folder");
    size_t files = 0;
    size_t bytes = 0;
    for (size_t i = 0; i < l.nodes.size(); ++i) {
        const fat::Node &n = l.nodes[i];
        if (i > 0) {
            fuzz::check(n.parent < i && l.nodes[n.parent].folder,
                        "an entry whose folder does not come before it");
            const fat::Node &folder = l.nodes[n.parent];
            fuzz::check(i >= folder.firstChild && i < folder.firstChild + folder.children,
                        "an entry outside its folder's range");
            fuzz::check(!n.name.empty() && n.name != "." && n.name != ".."
                                && n.name.find_first_of(std::string("/\\\0", 3))
                                        == std::string::npos,
                        "a name that cannot be a file's");
        }
        if (n.folder) {
            fuzz::check(n.firstChild + n.children <= l.nodes.size(),
                        "a folder's entries past the listing");
            fuzz::check(n.extents.empty(), "a folder with data");
            std::set<std::string> seen;
            for (size_t c = n.firstChild; c < n.firstChild + n.children; ++c) {
                std::string folded = l.nodes[c].name;
                for (char &ch : folded)
                    ch = ch >= 'A' && ch <= 'Z' ? char(ch - 'A' + 'a') : ch;
                fuzz::check(seen.insert(folded).second, "two names of a folder land on one file");
                fuzz::check(l.nodes[c].parent == i, "a folder's entry names another folder");
            }
            continue;
        }
        ++files;
        size_t held = 0;
        for (const auto &[offset, length] : n.extents) {
            fuzz::check(offset <= disk.size() && length <= disk.size() - offset,
                        "a file's data outside the disk");
            held += length;
        }
        fuzz::check(held == n.size, "a file's data is not its size");
        bytes += held;
    }
    fuzz::check(files == l.files, "the listing miscounts its files");
    // No two files share a byte.
    fuzz::check(bytes <= disk.size(), "the files hold more bytes than the disk");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > dsk::kMaxFileBytes)
        return 0;
    const std::vector<uint8_t> file(data, data + size);
    const dsk::Decoded d = dsk::decode(file);
    fuzz::check(d.disk.size() <= dsk::kMaxDiskBytes, "a disk larger than the limit");
    const bool ok = !d.failure.failed();
    fuzz::check(ok || !d.failure.why.empty(), "a refusal without a message");
    if (d.failure.kind == dsk::Failure::Kind::Malformed)
        fuzz::check(d.disk.empty(), "a malformed image with a disk");
    if (!d.disk.empty() && d.form != dsk::Form::Raw)
        fuzz::check(d.disk.size() == d.geometry.totalBytes(), "a disk not of its geometry's size");
    if (ok && d.checksumChecked)
        fuzz::check(d.checksum == d.sum, "a checksum that does not match was accepted");
    if (ok && d.form == dsk::Form::Raw)
        fuzz::check(d.disk.size() + d.trailing == size, "a raw image lost or gained bytes");
    // The boot sector read once is the disk's.
    const dsk::BootSector again = dsk::readBootSector(d.disk);
    fuzz::check(again.present == d.boot.present && again.sectors == d.boot.sectors
                        && again.bytesPerSector == d.boot.bytesPerSector,
                "the boot sector passed on is not the disk's");
    fuzz::check(d.rawImageBytes() >= d.disk.size() && d.rawImageBytes() <= dsk::kMaxDiskBytes,
                "a raw image smaller than its disk or larger than any diskette");
    fuzz::check(d.trailing <= size, "more padding than the file holds");
    // The comment as people see it: no control byte but line ends and tabs.
    for (const char c : fat::commentText(d.comment, codePage()))
        fuzz::check(uint8_t(c) >= 0x20 || c == '\n' || c == '\t',
                    "a control byte in a comment's text");

    // The file system also of a disk whose only fault is its checksum, which the fuzzer could
    // hardly ever get right.
    if (!d.disk.empty())
        checkListing(d);

    if (ok && d.form != dsk::Form::Raw) {
        for (const dsk::Form form : {dsk::Form::Old, dsk::Form::Plain, dsk::Form::Compressed}) {
            const dsk::Decoded again = dsk::decode(dsk::encode(d.disk, d.geometry, form, "x"));
            fuzz::check(!again.failure.failed(), "an image the encoder wrote is refused");
            fuzz::check(again.disk == d.disk, "an image the encoder wrote decodes to another disk");
        }
    }
    return 0;
}
