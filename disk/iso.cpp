#include "disk/iso.h"

#include "disk/copy.h"
#include "platform/os2/fdio.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>

#include <stdint.h>
// The image is read from libisofs's own burn source, without libburn.
#define LIBISOFS_WITHOUT_LIBBURN yes
#include <libisofs/libisofs.h>

namespace iso9660 {

namespace {

using Kind = dsk::Failure::Kind;

// What libisofs said last, in its own words: its queued message, else the text of its code.
std::string libraryWords(int code)
{
    std::string words;
    char text[ISO_MSGS_MESSAGE_LEN];
    char severity[80];
    int error = 0, image = 0;
    while (iso_obtain_msgs(const_cast<char *>("SORRY"), &error, &image, text, severity) == 1)
        words = text;
    if (words.empty() && code < 0)
        words = iso_error_to_msg(code);
    return words.empty() ? std::string("no reason given") : words;
}

bool libraryFailed(dsk::Failure &failure, const std::string &what, int code)
{
    return dsk::fail(failure, Kind::Library,
                     "The ISO 9660 writer (libisofs) failed " + what + ": " + libraryWords(code));
}

// libisofs for the time of one image: its messages queued for us, never printed; names in
// UTF-8 whatever the locale says.
struct Library
{
    int status = 0;
    Library()
    {
        status = iso_init_with_flag(1);
        if (status < 0)
            return;
        iso_set_msgs_severities(const_cast<char *>("SORRY"), const_cast<char *>("NEVER"),
                                const_cast<char *>("dskset"));
        if (iso_set_local_charset(const_cast<char *>("UTF-8"), 0) <= 0) {
            iso_finish();
            status = int(ISO_CHARSET_CONV_ERROR);
        }
    }
    ~Library()
    {
        if (status >= 0)
            iso_finish();
    }
};

struct ImageFree
{
    void operator()(IsoImage *image) const { iso_image_unref(image); }
};
struct OptsFree
{
    void operator()(IsoWriteOpts *opts) const { iso_write_opts_free(opts); }
};

// Read-only media: everybody reads, and programs and folders are entered or run by everybody;
// owned by nobody in particular (as mkisofs -r writes them).
void setAttributes(IsoNode *node, const fat::Node &n, bool program)
{
    iso_node_set_permissions(node, n.folder || program ? 0555 : 0444);
    iso_node_set_uid(node, 0);
    iso_node_set_gid(node, 0);
    time_t when;
    if (fat::entryTime(n, when)) {
        iso_node_set_mtime(node, when);
        iso_node_set_atime(node, when);
        iso_node_set_ctime(node, when);
    }
}

// One diskette's folders and files into the image's tree.
bool add(IsoImage *image, const Diskette &d, dsk::Failure &failure)
{
    const fat::Listing &l = *d.listing;
    std::vector<IsoDir *> dirs(l.nodes.size(), nullptr);
    dirs[0] = iso_image_get_root(image);
    for (size_t k = 1; k < l.nodes.size(); ++k) {
        const fat::Node &n = l.nodes[k];
        IsoDir *parent = dirs[n.parent];
        if (!parent)
            continue;
        const std::string where = fat::quoted(l.path(k));
        if (n.folder) {
            IsoNode *there = nullptr;
            const int found = iso_image_dir_get_node(image, parent, n.name.c_str(), &there, 1);
            if (found == 1 && iso_node_get_type(there) == LIBISO_DIR) {
                dirs[k] = reinterpret_cast<IsoDir *>(there);
            } else {
                const int made = iso_image_add_new_dir(image, parent, n.name.c_str(), &dirs[k]);
                if (made < 0)
                    return libraryFailed(failure, "at the folder " + where, made);
            }
            setAttributes(reinterpret_cast<IsoNode *>(dirs[k]), n, false);
            continue;
        }
        if (d.skip && k < d.skip->size() && (*d.skip)[k])
            continue;
        // The stream owns a copy of the bytes and frees it with the image.
        auto *bytes = static_cast<unsigned char *>(std::malloc(n.size ? n.size : 1));
        if (!bytes)
            return dsk::failCall(failure, "Cannot hold the file " + where, ENOMEM);
        size_t at = 0;
        for (const auto &[offset, length] : n.extents) {
            if (offset > d.disk->size() || length > d.disk->size() - offset
                || length > n.size - at) {
                std::free(bytes);
                return dsk::fail(failure, Kind::Io, "The file " + where + " lies outside its disk");
            }
            std::memcpy(bytes + at, d.disk->data() + offset, length);
            at += length;
        }
        IsoStream *stream = nullptr;
        int status = iso_memory_stream_new(bytes, at, &stream);
        if (status < 0) {
            std::free(bytes);
            return libraryFailed(failure, "at the file " + where, status);
        }
        IsoFile *file = nullptr;
        status = iso_image_add_new_file(image, parent, n.name.c_str(), stream, &file);
        if (status < 0) {
            iso_stream_unref(stream);
            return libraryFailed(failure, "at the file " + where, status);
        }
        setAttributes(reinterpret_cast<IsoNode *>(file), n, fat::isProgram(n.name));
    }
    return true;
}

bool options(IsoWriteOpts *opts)
{
    // Folder names such as "OS2.1" keep their dot, as mkisofs and the guides' CDs have them.
    return iso_write_opts_set_iso_level(opts, 1) > 0 && iso_write_opts_set_rockridge(opts, 1) > 0
            && iso_write_opts_set_joliet(opts, 1) > 0
            && iso_write_opts_set_allow_dir_id_ext(opts, 1) > 0
            // Joliet names as they are: "README" stays "README", not "README." as ISO 9660 has it.
            && iso_write_opts_set_no_force_dots(opts, 2) > 0
            // Every directory record with the file's own time, not the image's.
            && iso_write_opts_set_dir_rec_mtime(opts, 1 | 2) > 0
            && iso_write_opts_set_output_charset(opts, "UTF-8") > 0;
}

// Waits for the generator's thread to end after a cancel; it ends within a block's work.
void waitForGenerator(IsoImage *image)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (iso_image_generator_is_running(image) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

} // namespace

bool write(const std::vector<Diskette> &set, const std::string &volumeId, int fd,
           dsk::Failure &failure)
{
    Library library;
    if (library.status < 0)
        return libraryFailed(failure, "to start", library.status);
    IsoImage *made = nullptr;
    int status = iso_image_new(volumeId.c_str(), &made);
    if (status < 0)
        return libraryFailed(failure, "to begin the image", status);
    const std::unique_ptr<IsoImage, ImageFree> image(made);
    iso_image_set_volume_id(made, volumeId.c_str());
    IsoNode *root = reinterpret_cast<IsoNode *>(iso_image_get_root(made));
    iso_node_set_permissions(root, 0555);
    iso_node_set_uid(root, 0);
    iso_node_set_gid(root, 0);
    for (const Diskette &d : set) {
        if (!add(made, d, failure))
            return false;
    }

    IsoWriteOpts *madeOpts = nullptr;
    status = iso_write_opts_new(&madeOpts, 0);
    if (status < 0)
        return libraryFailed(failure, "to set its options", status);
    const std::unique_ptr<IsoWriteOpts, OptsFree> opts(madeOpts);
    if (!options(madeOpts))
        return libraryFailed(failure, "to set its options", 0);
    burn_source *source = nullptr;
    status = iso_image_create_burn_source(made, madeOpts, &source);
    if (status < 0)
        return libraryFailed(failure, "to lay out the image", status);
    const off_t expected = source->get_size(source);
    // The generator hands out whole 2 KiB blocks: a read of more ends at the image's end
    // without the blocks it found there. They are gathered for the writes.
    constexpr size_t kBlock = 2048;
    std::vector<unsigned char> buffer(512 * kBlock);
    size_t held = 0;
    off_t written = 0;
    bool ok = true;
    for (bool end = false; ok && !end;) {
        int n = 0;
        if (held < buffer.size()) {
            n = source->read_xt(source, buffer.data() + held, int(kBlock));
            if (n < 0) {
                ok = libraryFailed(failure, "while it wrote the image", n);
                break;
            }
            end = n == 0;
            held += size_t(n);
        }
        if (held == buffer.size() || (end && held > 0)) {
            if (!os2host::writeAll(fd, buffer.data(), held))
                ok = dsk::failCall(failure, "Cannot write the image", errno);
            written += off_t(held);
            held = 0;
        }
    }
    if (!ok)
        source->cancel(source);
    waitForGenerator(made);
    source->free_data(source);
    std::free(source);
    if (ok && written != expected)
        ok = dsk::fail(failure, Kind::Library,
                       "The ISO 9660 writer (libisofs) gave " + std::to_string(written)
                               + " bytes of an image of " + std::to_string(expected));
    return ok;
}

} // namespace iso9660
