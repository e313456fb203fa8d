// The message catalog loader against arbitrary files: no read outside the
// file's bytes, no pointer formed past them, no unbounded allocation, and
// every text tr() hands out afterwards is a terminated string; tr_format()
// looks at any translation without reading past it.
#include <cstring>
#include <string>

#include "core/catalog.h"
#include "fuzz/fuzz_util.h"

namespace {

// Every text a lookup returns must be readable to its end.
void look_up(const char* key) {
    const char* t = tr(key);
    if (t == nullptr) fuzz::fail("tr returned nullptr");
    volatile size_t n = strlen(t);
    (void)n;
    // As a format it is the translation or the key, nothing else.
    const char* f = tr_format(key);
    if (f != key && f != t) fuzz::fail("tr_format returned neither the key nor the translation");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static fuzz::MemFile file;
    file.set(data, size);
    int r = load_catalog(file.name(), file.dir());
    if (r != 1 && r != -2 && r != -3) fuzz::fail("unexpected result of load_catalog");

    // The strings of a catalog are NUL-terminated runs of its bytes, so the
    // pieces of the input between NULs are the keys it holds (and then
    // some): each is looked up, as are a few fixed texts.
    look_up("");
    look_up("Cannot open serial port");
    look_up("\xff");
    std::string piece;
    int pieces = 0;
    for (size_t i = 0; i < size && pieces < 256; ++i) {
        if (data[i] != 0) {
            piece.push_back(char(data[i]));
            continue;
        }
        look_up(piece.c_str());
        piece.clear();
        ++pieces;
    }
    look_up(piece.c_str());
    return 0;
}
