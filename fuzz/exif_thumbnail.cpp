// The head of a phone's photo, looking for the preview it carries: whatever the bytes, the
// search reads only within them, and a preview it finds lies inside them and starts as a JPEG.
#include "data/thumbs/exif_thumbnail.h"
#include "fuzz_check.h"

using namespace velomere;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // A copy of exactly the input's length, so that a read past its end is caught.
    const QByteArray head = fuzz::bytes(data, size);
    if (const auto preview = exifThumbnail(head)) {
        FUZZ_CHECK(preview->size() >= 4 && preview->size() < head.size());
        FUZZ_CHECK(preview->startsWith("\xFF\xD8"));
        FUZZ_CHECK(head.contains(*preview));
    }
    return 0;
}
