/*
 * Turns the bytes of a FAT12 or FAT16 disk into a flat list of nodes. A Reader first works out
 * from the boot sector where the FATs, the root folder and the data lie, then goes through the
 * node list as a queue: reading a folder appends its entries, and each entry's cluster chain is
 * followed at once. The chains share one table of cluster owners, which exposes shared clusters
 * and ends loops. The first fault fills the Failure and returns false through all callers. File
 * bytes are not copied: nodes hold offsets, so contents() needs the same disk again.
 */
#include "disk/fat.h"

#include "disk/bytes.h"
#include "platform/os2/asciicase.h"

#include <unordered_map>

namespace fat {

namespace {

using dsk::doubleWord;
using dsk::word;

constexpr size_t kEntrySize = 32;
constexpr uint8_t kVolume = 0x08;
constexpr uint8_t kDirectory = 0x10;
constexpr uint8_t kLongNamePart = 0x0F; // read-only, hidden, system and volume at once
constexpr uint8_t kDeleted = 0xE5;
constexpr size_t kLongNameChars = 13;
constexpr size_t kMaxLongNameParts = 20;

// The lead byte tells the length and each later byte carries six bits: 0xE9 becomes 0xC3 0xA9.
// Surrogates are not checked here; utf16ToUtf8 has joined or refused them before.
void appendUtf8(std::string &out, uint32_t c)
{
    if (c < 0x80) {
        out += char(c);
    } else if (c < 0x800) {
        out += char(0xC0 | c >> 6);
        out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += char(0xE0 | c >> 12);
        out += char(0x80 | (c >> 6 & 0x3F));
        out += char(0x80 | (c & 0x3F));
    } else {
        out += char(0xF0 | c >> 18);
        out += char(0x80 | (c >> 12 & 0x3F));
        out += char(0x80 | (c >> 6 & 0x3F));
        out += char(0x80 | (c & 0x3F));
    }
}

// UTF-16 into UTF-8; false for a surrogate without its partner.
bool utf16ToUtf8(const std::vector<uint16_t> &units, std::string &out)
{
    out.clear();
    for (size_t i = 0; i < units.size(); ++i) {
        uint32_t c = units[i];
        if (c >= 0xD800 && c < 0xDC00) {
            if (i + 1 == units.size() || units[i + 1] < 0xDC00 || units[i + 1] >= 0xE000)
                return false;
            // Each half carries ten bits, and ++i takes the second half so that the loop does not
            // meet it alone: 0xD83D 0xDE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
            c = 0x10000 + ((c - 0xD800) << 10) + (units[++i] - 0xDC00);
        } else if (c >= 0xDC00 && c < 0xE000) {
            return false;
        }
        appendUtf8(out, c);
    }
    return true;
}

// Rotates the sum right by one bit and adds the next byte, modulo 256: a sum of 0x41 turns into
// 0xA0, and adding 0x42 gives 0xE2. It must run over the 11 raw bytes of the entry, blanks
// included, before any decoding.
uint8_t shortNameChecksum(const uint8_t *name)
{
    uint8_t sum = 0;
    for (int i = 0; i < 11; ++i)
        sum = uint8_t(((sum & 1) << 7) + (sum >> 1) + name[i]);
    return sum;
}

// Serves one read. It keeps references to everything it is given, so those objects must outlive
// it, and layOut must succeed before any other step uses the offsets.
class Reader
{
public:
    Reader(const std::vector<uint8_t> &disk, const dsk::BootSector &boot, const CodePage &codePage,
           Listing &out, dsk::Failure &failure)
        : m_disk(disk), m_boot(boot), m_codePage(codePage), m_out(out), m_failure(failure)
    { }

    bool run()
    {
        m_out = Listing();
        if (layOut() && readTree())
            return true;
        // The nodes go only now because the reasons for a failure are built from their paths while
        // reading.
        m_out.nodes.clear();
        return false;
    }

private:
    bool failWith(std::string why)
    {
        return dsk::fail(m_failure, dsk::Failure::Kind::Malformed, std::move(why));
    }

    // Rounds down to whole sectors; m_bytesPerSector must be set already, or this divides by zero.
    size_t sector(size_t offset) const { return offset / m_bytesPerSector; }

    bool cutShort(const std::string &what)
    {
        return failWith("it is cut short: it holds " + std::to_string(sector(m_disk.size()))
                        + " sectors, but " + what + " goes on past them");
    }

    // Where the FATs, the root folder and the data area lie, as the boot sector gives them.
    bool layOut()
    {
        const dsk::BootSector &b = m_boot;
        if (!b.present)
            return failWith("it holds no FAT file system (it is smaller than a boot sector)");
        m_bytesPerSector = b.bytesPerSector;
        const unsigned perCluster = b.sectorsPerCluster;
        const uint32_t total = b.sectors;
        auto powerOfTwo = [](unsigned v) { return v && !(v & (v - 1)); };
        // Only the first unusable value is reported. These checks also protect the arithmetic
        // below: a cluster of 0 sectors would divide by zero, and a FAT of 0 sectors would make
        // `described - 1` wrap around.
        std::string bad;
        if (!b.sectorSizeUsable())
            bad = std::to_string(m_bytesPerSector) + " bytes per sector";
        else if (!powerOfTwo(perCluster))
            bad = std::to_string(perCluster) + " sectors per cluster";
        else if (b.reservedSectors == 0)
            bad = "no reserved sector";
        else if (b.fatCount == 0)
            bad = "no FAT";
        else if (b.sectorsPerFat == 0)
            bad = "FATs of 0 sectors";
        else if (b.rootEntries == 0)
            bad = "a root folder of 0 entries";
        if (!bad.empty())
            return failWith("it holds no FAT file system (its boot sector gives " + bad + ")");

        // Everything from here on is in bytes. With 512-byte sectors, 1 reserved sector, 2 FATs of
        // 9 sectors and 224 root entries, the FATs start at 512, the root folder at 9728 and the
        // data at 16896, which is sector 33.
        m_clusterBytes = size_t(perCluster) * m_bytesPerSector;
        m_fatStart = size_t(b.reservedSectors) * m_bytesPerSector;
        m_fatBytes = size_t(b.sectorsPerFat) * m_bytesPerSector;
        m_rootStart = m_fatStart + size_t(b.fatCount) * m_fatBytes;
        m_rootBytes = size_t(b.rootEntries) * kEntrySize;
        // Rounded up, as the data area begins on a sector boundary even where the root folder does
        // not fill its last sector.
        const size_t rootSectors = (m_rootBytes + m_bytesPerSector - 1) / m_bytesPerSector;
        m_dataStart = m_rootStart + rootSectors * m_bytesPerSector;
        const size_t dataSector = m_dataStart / m_bytesPerSector;
        // Must come before the subtraction below, which would wrap around for a total that is too
        // small.
        if (total <= dataSector)
            return failWith("it holds no FAT file system (its boot sector gives "
                            + std::to_string(total) + " sectors, no more than the "
                            + std::to_string(dataSector) + " before the data area)");
        const size_t clusters = (total - dataSector) / perCluster;
        if (clusters >= 65525)
            return failWith("its file system is FAT32, which no diskette has");
        // The number of clusters alone decides the width of a FAT entry. 2880 sectors with data
        // from sector 33 and one sector per cluster make 2847 clusters, so FAT12.
        m_fat12 = clusters < 4085;
        // A cluster that the FAT cannot describe cannot be used.
        const size_t described = m_fat12 ? m_fatBytes * 2 / 3 : m_fatBytes / 2;
        // Clusters are numbered from 2, so 2847 of them end at 2848. A FAT of 4608 bytes describes
        // 3072 entries of 12 bits, numbers 0 to 3071, so here the cluster count is the lower
        // limit.
        m_lastCluster = std::min(clusters + 1, described - 1);

        // A raw image may end after the last sector that it uses: what lies beyond is refused
        // only where it is read. So only clusters that begin inside it can have an owner.
        const size_t inside = m_disk.size() > m_dataStart
                ? (m_disk.size() - m_dataStart + m_clusterBytes - 1) / m_clusterBytes
                : 0;
        // The two extra places are for the unused numbers 0 and 1. walk may index this table only
        // after it has checked that the cluster begins inside the disk.
        m_owner.assign(std::min(m_lastCluster + 1, inside + 2), 0);
        // The extended boot record's label, where the root folder has none.
        if (b.extended && b.label != "NO NAME    ")
            m_bootLabel = labelText(reinterpret_cast<const uint8_t *>(b.label.data()));
        return true;
    }

    // FAT12 packs two entries into three bytes, so the word read holds four bits of a neighbour:
    // an even cluster takes the low 12 bits, an odd one the high 12. The bytes 03 40 00 at offset
    // 3 give 3 for cluster 2 and 4 for cluster 3. The caller must have checked that both bytes lie
    // inside the disk.
    unsigned fatEntry(size_t cluster) const
    {
        const uint8_t *fat = m_disk.data() + m_fatStart;
        if (!m_fat12)
            return word(fat + cluster * 2);
        const unsigned v = word(fat + cluster * 3 / 2);
        return cluster & 1 ? v >> 4 : v & 0x0FFF;
    }

    // Follows a chain from `first`, taking each cluster for the node; the clusters' offsets
    // in the disk go into the node's extents, adjacent ones joined.
    bool walk(size_t node, size_t first)
    {
        const unsigned endMark = m_fat12 ? 0xFF8 : 0xFFF8;
        const unsigned badMark = m_fat12 ? 0xFF7 : 0xFFF7;
        // This reference holds throughout the walk because nothing here adds a node.
        Node &n = m_out.nodes[node];
        const std::string what
                = (n.folder ? "the folder " : "the file ") + quoted(m_out.path(node));
        // 0xFF0 to 0xFF6 (FAT16: 0xFFF0 to 0xFFF6) are reserved; DOS and mtools end a chain
        // there as at an end mark.
        const unsigned reserved = m_fat12 ? 0xFF0 : 0xFFF0;
        size_t cluster = first;
        // The bytes of the clusters taken so far, compared with the file's size when the chain
        // runs out of range.
        size_t held = 0;
        for (;;) {
            if (cluster < 2 || cluster > m_lastCluster) {
                // Past the clusters that the file needs, a number the disk has no cluster of
                // ends its chain, as it ends for mtools.
                if (!n.folder && cluster != first && held >= n.size)
                    return true;
                return failWith("the FAT leads " + what + " to cluster " + std::to_string(cluster)
                                + ", which the disk does not have");
            }
            // Cluster 2 is the first of the data area: with data from 16896 and clusters of 512
            // bytes, cluster 5 lies at 18432. The range check above keeps `cluster - 2` from
            // wrapping around.
            const size_t offset = m_dataStart + (cluster - 2) * m_clusterBytes;
            // Only the start of the cluster is tested, so one that the image cuts off partway is
            // still taken here.
            if (offset >= m_disk.size())
                return cutShort(what);
            const size_t entry = m_fatStart + (m_fat12 ? cluster * 3 / 2 : cluster * 2);
            if (entry + 1 >= m_disk.size())
                return cutShort("the FAT");
            // A chain that loops ends here too, because its second visit finds the cluster already
            // taken, by the node itself. Each pass takes a free cluster or returns, so the walk
            // must end.
            if (const uint32_t owner = m_owner[cluster]) {
                const Node &other = m_out.nodes[owner - 1];
                // A folder whose first cluster is also where another folder begins gets a reason
                // of its own, as this is how a folder that contains itself shows up. Any other
                // overlap is reported as a shared cluster.
                if (n.folder && other.folder && cluster == first && !other.extents.empty()
                    && other.extents.front().first == offset)
                    return failWith(what + " leads back to the folder "
                                    + quoted(m_out.path(owner - 1)) + ": a folder inside itself");
                return failWith(what + " and " + (other.folder ? "the folder " : "the file ")
                                + quoted(m_out.path(owner - 1)) + " share cluster "
                                + std::to_string(cluster) + ": the FAT is damaged");
            }
            // Stored as index + 1 so that 0 can mean a free cluster.
            m_owner[cluster] = uint32_t(node + 1);
            // With data from 16896 and clusters of 512 bytes, the chain 2, 3, 7 gives two extents:
            // 1024 bytes at 16896 and 512 bytes at 19456.
            if (!n.extents.empty() && n.extents.back().first + n.extents.back().second == offset)
                n.extents.back().second += m_clusterBytes;
            else
                n.extents.emplace_back(offset, m_clusterBytes);
            held += m_clusterBytes;
            const unsigned next = fatEntry(cluster);
            // The bad mark lies between two ranges that both end a chain, so it has to be left out
            // here and is refused below.
            if (next >= endMark || (next >= reserved && next < badMark))
                return true;
            if (next == badMark || next == 0)
                return failWith("the FAT leads " + what + " to cluster " + std::to_string(cluster)
                                + ", which it marks " + (next ? "bad" : "free"));
            cluster = next;
        }
    }

    // A volume label's 11 bytes as text, its trailing blanks gone.
    std::string labelText(const uint8_t *at) const
    {
        // A label that the code page cannot convert is shown as hex instead of failing the read; a
        // file name in that state is refused.
        std::string raw(reinterpret_cast<const char *>(at), 11);
        while (!raw.empty() && (raw.back() == ' ' || raw.back() == '\0'))
            raw.pop_back();
        std::string text;
        if (!m_codePage.toUtf8(raw, text))
            return hexBytes(raw);
        return text;
    }

    // Reports failure through `why`, which stays empty on success; the returned name is empty in
    // both a failure and an entry of blanks.
    std::string decodeShortName(const uint8_t *e, std::string &why) const
    {
        std::string base(reinterpret_cast<const char *>(e), 8);
        std::string ext(reinterpret_cast<const char *>(e + 8), 3);
        // 0xE5 as a first byte marks a deleted entry, so a name that really begins with it is
        // stored with 0x05.
        if (uint8_t(base[0]) == 0x05)
            base[0] = char(kDeleted);
        while (!base.empty() && base.back() == ' ')
            base.pop_back();
        while (!ext.empty() && ext.back() == ' ')
            ext.pop_back();
        // The case bits that Windows NT sets for names in small letters.
        if (e[12] & 0x08)
            for (char &c : base)
                c = os2host::asciiLower(c);
        if (e[12] & 0x10)
            for (char &c : ext)
                c = os2host::asciiLower(c);
        const std::string raw = ext.empty() ? base : base + "." + ext;
        std::string name;
        if (!m_codePage.toUtf8(raw, name)) {
            why = "is no text in code page " + m_codePage.name() + " (bytes " + hexBytes(raw) + ")";
            return {};
        }
        return name;
    }

    // Appends the folder's entries to the node list and follows their chains, but leaves
    // subfolders for readTree. The spans are a copy because the node vector grows below and would
    // carry a reference to the extents away.
    bool readFolder(size_t folder)
    {
        // The entries of a folder: the root's fixed area, or its clusters.
        std::vector<std::pair<size_t, size_t>> spans = m_out.nodes[folder].extents;
        // The root folder has no cluster chain, so its area never appears in the table of owners.
        if (folder == 0)
            spans = {{m_rootStart, m_rootBytes}};
        const size_t first = m_out.nodes.size();
        // Maps each name's caseless key to its node, for this folder only; the same name may occur
        // again in another folder.
        std::unordered_map<std::string, size_t> names;
        std::vector<uint16_t> longName;
        size_t partsLeft = 0; // parts of a long name still to come; 0: none begun
        bool longNameDone = false;
        uint8_t longNameSum = 0;
        const std::string where
                = folder == 0 ? "the root folder" : "the folder " + quoted(m_out.path(folder));
        // The break below leaves only the inner loop; this flag keeps the remaining spans from
        // being read after the end mark.
        bool ended = false;
        for (const auto &[start, length] : spans) {
            for (size_t at = start; !ended && at + kEntrySize <= start + length; at += kEntrySize) {
                // Tested entry by entry, so an image that stops inside a folder is accepted when
                // the end mark comes before the cut.
                if (at + kEntrySize > m_disk.size())
                    return cutShort(where);
                const uint8_t *e = m_disk.data() + at;
                if (e[0] == 0) {
                    ended = true;
                    break;
                }
                // A deleted entry also drops a long name in progress, which must not attach itself
                // to a later entry.
                if (e[0] == kDeleted) {
                    partsLeft = 0;
                    longNameDone = false;
                    continue;
                }
                // This test has to precede the one for kVolume, whose bit is part of the long name
                // mark.
                if ((e[11] & 0x3F) == kLongNamePart) {
                    // The parts are stored last one first, and 0x40 marks the one that opens the
                    // name. A name of 20 characters comes as 0x42, then 0x01, then its short
                    // entry.
                    const unsigned order = e[0] & 0x3F;
                    if (e[0] & 0x40) {
                        longNameDone = false;
                        partsLeft = order >= 1 && order <= kMaxLongNameParts ? order : 0;
                        longName.assign(partsLeft * kLongNameChars, 0xFFFF);
                        longNameSum = e[13];
                    } else if (partsLeft == 0 || order != partsLeft || e[13] != longNameSum) {
                        // A part that is out of turn or has another checksum discards the whole
                        // long name; the file then goes by its short name.
                        partsLeft = 0;
                        longNameDone = false;
                    }
                    if (partsLeft == 0)
                        continue;
                    // Where the 13 UTF-16 units lie in the entry, around the attribute, type and
                    // checksum bytes at 11 to 13 and the cluster field at 26.
                    static constexpr int offsets[kLongNameChars]
                            = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
                    // The part's number gives its place, so part 2 fills units 13 to 25 although
                    // it is read before part 1.
                    for (size_t i = 0; i < kLongNameChars; ++i)
                        longName[(order - 1) * kLongNameChars + i] = uint16_t(word(e + offsets[i]));
                    longNameDone = --partsLeft == 0;
                    continue;
                }
                // The checksum ties the long name to this very entry. If a program that knows only
                // short names has replaced the entry, the sums normally differ and the short name
                // is used.
                const bool hasLongName
                        = longNameDone && partsLeft == 0 && longNameSum == shortNameChecksum(e);
                longNameDone = false;
                partsLeft = 0;
                // Only the first label in the root folder that is not blank counts; elsewhere such
                // entries are passed over.
                if (e[11] & kVolume) {
                    if (folder == 0 && m_out.label.empty())
                        m_out.label = labelText(e);
                    continue;
                }
                // The links to the folder itself and to its parent are not children. Without this,
                // the name check below would refuse a folder that has them.
                if (e[0] == '.'
                    && (std::string_view(reinterpret_cast<const char *>(e), 11) == ".          "
                        || std::string_view(reinterpret_cast<const char *>(e), 11)
                                == "..         "))
                    continue;

                std::string name, why;
                if (hasLongName) {
                    // A name that fills its last part exactly has no NUL, so the length must bound
                    // the search as well. The cut also removes the 0xFFFF filler after the NUL.
                    size_t end = 0;
                    while (end < longName.size() && longName[end] != 0)
                        ++end;
                    longName.resize(end);
                    if (!utf16ToUtf8(longName, name))
                        return failWith("a long name in " + where
                                        + " is no text (it holds half of a UTF-16 pair)");
                } else {
                    name = decodeShortName(e, why);
                    if (!why.empty())
                        return failWith("the name of an entry in " + where + " " + why);
                }
                // The view is given its length of 3 so that the NUL counts among the forbidden
                // characters.
                if (name.empty() || name == "." || name == ".."
                    || name.find_first_of(std::string_view("/\\\0", 3)) != std::string::npos)
                    return failWith("an entry in " + where + " is named " + quoted(name)
                                    + ", which cannot be the name of a file");
                // Counts bytes, not characters: 86 characters of three bytes each make 258 and are
                // refused.
                if (name.size() > kMaxNameBytes)
                    return failWith("an entry in " + where + " is named " + quoted(name) + ", "
                                    + std::to_string(name.size())
                                    + " bytes in UTF-8: too long for a file name on this system "
                                      "(at most "
                                    + std::to_string(kMaxNameBytes) + ")");
                // Stores the index that the node is about to get, so no node may be added between
                // here and the emplace_back below. README.TXT and readme.txt share a key, and the
                // second is refused.
                const auto [it, fresh] = names.emplace(os2host::caseKey(name), m_out.nodes.size());
                if (!fresh)
                    return failWith("two entries in " + where + " would land on the same file: "
                                    + quoted(m_out.nodes[it->second].name) + " and "
                                    + quoted(name));

                const size_t index = m_out.nodes.size();
                Node &n = m_out.nodes.emplace_back();
                n.name = std::move(name);
                // Must be set before walk or any message below, since path() climbs through the
                // parents.
                n.parent = folder;
                n.folder = e[11] & kDirectory;
                n.date = uint16_t(word(e + 24));
                n.time = uint16_t(word(e + 22));
                // Bytes 20 and 21 are the high word of the cluster only on FAT32; OS/2 keeps
                // a handle of extended attributes there.
                const size_t cluster = word(e + 26);
                n.size = n.folder ? 0 : doubleWord(e + 28);
                // A folder needs a cluster even when it is empty, whereas a file without one
                // simply has no extents. The folder's own entries are read when readTree reaches
                // its index.
                if (n.folder) {
                    if (cluster == 0)
                        return failWith("the folder " + quoted(m_out.path(index))
                                        + " has no cluster");
                    if (!walk(index, cluster))
                        return false;
                    continue;
                }
                ++m_out.files;
                if (cluster != 0 && !walk(index, cluster))
                    return false;
                // A file that gives a size but has no cluster holds 0 bytes and is refused by the
                // same test.
                size_t held = 0;
                for (const auto &extent : m_out.nodes[index].extents)
                    held += extent.second;
                if (held < m_out.nodes[index].size)
                    return failWith("the file " + quoted(m_out.path(index))
                                    + " is damaged: its directory entry gives "
                                    + std::to_string(m_out.nodes[index].size)
                                    + " bytes, but its clusters hold only " + std::to_string(held));
                // The part of the last cluster beyond the file is not the file's.
                auto &extents = m_out.nodes[index].extents;
                // A file of 1300 bytes in extents of 1024 and 512 keeps 1024 and 276. Extents past
                // the size are dropped, so a file of 0 bytes ends up with none even if it had
                // clusters.
                size_t keep = m_out.nodes[index].size;
                size_t used = 0;
                while (used < extents.size() && keep > 0) {
                    extents[used].second = std::min(extents[used].second, keep);
                    keep -= extents[used].second;
                    ++used;
                }
                extents.resize(used);
                if (!extents.empty()
                    && extents.back().first + extents.back().second > m_disk.size())
                    return cutShort("the file " + quoted(m_out.path(index)));
            }
        }
        // The children form one unbroken range because walk adds no nodes and subfolders are read
        // later. The folder is looked up by index again, as the vector may have moved.
        m_out.nodes[folder].firstChild = first;
        m_out.nodes[folder].children = m_out.nodes.size() - first;
        return true;
    }

    // Folder by folder, in the order they were found: no recursion, however deep the tree.
    bool readTree()
    {
        m_out.nodes.emplace_back().folder = true;
        // The size is read anew on each pass because readFolder appends nodes. The loop ends
        // because every subfolder must take a free cluster of its own, and those run out.
        for (size_t i = 0; i < m_out.nodes.size(); ++i) {
            if (m_out.nodes[i].folder && !readFolder(i))
                return false;
        }
        // The folders' clusters were for reading their entries.
        for (Node &n : m_out.nodes) {
            if (n.folder)
                n.extents.clear();
        }
        // The boot sector's label counts only after the root folder has been read without yielding
        // one.
        if (m_out.label.empty())
            m_out.label = m_bootLabel;
        return true;
    }

    const std::vector<uint8_t> &m_disk;
    const dsk::BootSector &m_boot;
    const CodePage &m_codePage;
    Listing &m_out;
    dsk::Failure &m_failure;
    // The layout below is 0 until layOut has run; the starts are byte offsets from the beginning
    // of the disk.
    size_t m_bytesPerSector = 0;
    size_t m_clusterBytes = 0;
    size_t m_fatStart = 0;
    size_t m_fatBytes = 0;
    size_t m_rootStart = 0;
    size_t m_rootBytes = 0;
    size_t m_dataStart = 0;
    // The highest cluster number that a chain may use, itself included.
    size_t m_lastCluster = 0;
    bool m_fat12 = true;
    std::vector<uint32_t> m_owner; // per cluster: 1 + the node that holds it, 0 for none
    std::string m_bootLabel;
};

} // namespace

// Builds the path from the node upwards, putting each parent in front. The root folder and an
// index out of range give an empty string. In a listing made by read() a parent's index is lower
// than its child's, so the climb ends.
std::string Listing::path(size_t node) const
{
    std::string out;
    while (node != 0 && node < nodes.size()) {
        out = nodes[node].name + (out.empty() ? "" : "/") + out;
        node = nodes[node].parent;
    }
    return out;
}

bool read(const std::vector<uint8_t> &disk, const dsk::BootSector &boot, const CodePage &codePage,
          Listing &listing, dsk::Failure &failure)
{
    return Reader(disk, boot, codePage, listing, failure).run();
}

// Joins the extents in order; `disk` must be the one that the listing was read from, as the node
// holds only offsets.
std::string contents(const Node &file, const std::vector<uint8_t> &disk)
{
    std::string out;
    out.reserve(file.size);
    for (const auto &[offset, length] : file.extents) {
        // Written as a subtraction so that a huge offset or length cannot overflow a sum. An
        // extent that does not fit is left out whole, which makes the result shorter than the
        // file's size.
        if (offset <= disk.size() && length <= disk.size() - offset)
            out.append(reinterpret_cast<const char *>(disk.data() + offset), length);
    }
    return out;
}

} // namespace fat
