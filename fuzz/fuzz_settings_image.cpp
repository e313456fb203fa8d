// The settings image reader against arbitrary files: cJSON and our value
// reader never crash or leak; a refused file changes nothing; an accepted
// one, written again, reads back as the same records.
#include <cstring>

#include "core/settings_image.h"
#include "fuzz/fuzz_util.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static fuzz::MemFile file;
    static char text[IMAGE_TEXT_MAX];
    file.set(data, size);

    MainSettings main;
    ExtraSettings extra;
    memset(&main, 0xA5, sizeof main);
    memset(&extra, 0x5A, sizeof extra);
    const MainSettings main_before = main;
    const ExtraSettings extra_before = extra;

    int r = read_settings_image(file.path(), main, extra);
    if (r != IMAGE_READ_OK) {
        if (r != IMAGE_NOT_JSON && r != IMAGE_NO_OBJECTS && r != IMAGE_BAD_VALUE)
            fuzz::fail("unexpected result of read_settings_image");
        if (memcmp(&main, &main_before, sizeof main) != 0 ||
            memcmp(&extra, &extra_before, sizeof extra) != 0)
            fuzz::fail("a refused image changed the records");
        return 0;
    }

    int len = format_settings_image(main, extra, text, sizeof text);
    if (len < 0) fuzz::fail("an accepted image cannot be formatted");
    file.set(reinterpret_cast<const uint8_t*>(text), size_t(len));
    MainSettings main2 = main_before;
    ExtraSettings extra2 = extra_before;
    if (read_settings_image(file.path(), main2, extra2) != IMAGE_READ_OK)
        fuzz::fail("our own image is refused");
    if (memcmp(&main, &main2, sizeof main) != 0 || memcmp(&extra, &extra2, sizeof extra) != 0)
        fuzz::fail("the image written reads back differently");
    return 0;
}
