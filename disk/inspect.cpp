#include "disk/inspect.h"

#include <vector>

namespace dsk {

Inspected inspect(const std::string &path, const fat::CodePage *codePage)
{
    Inspected image;
    {
        // The file's bytes go once the disk is decoded: the disk may be all that fits.
        std::vector<uint8_t> bytes;
        if (!readImageFile(path, bytes, image.failure)) {
            image.failedAt = Inspected::Step::Read;
            return image;
        }
        image.decoded = decode(bytes);
    }
    if (image.decoded.failure.failed()) {
        image.failure = image.decoded.failure;
        image.failedAt = Inspected::Step::Decode;
        return image;
    }
    if (codePage
        && !fat::read(image.decoded.disk, image.decoded.boot, *codePage, image.listing,
                      image.failure))
        image.failedAt = Inspected::Step::List;
    return image;
}

} // namespace dsk
