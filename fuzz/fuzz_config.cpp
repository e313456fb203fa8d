// The configuration file reader against arbitrary first lines: no read past
// the line, every field either read or left at its default, and what is
// saved reads back as the very same settings.
//
// The reader and the writer use the file of the current directory, so the
// target works in a directory of its own on a memory file system when there
// is one (saving syncs the file to disk), entered for each input only, so
// the fuzzer's own relative paths keep their meaning.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "core/config.h"
#include "fuzz/fuzz_util.h"

namespace {

void write_config(const uint8_t* data, size_t size) {
    FILE* f = fopen(CONFIG_FILE_NAME, "wb");
    if (!f) fuzz::fail("cannot write the configuration file");
    if (size && fwrite(data, 1, size, f) != size) fuzz::fail("short write");
    fclose(f);
}

bool same(const ConnectionSettings& a, const ConnectionSettings& b) {
    return strcmp(a.port_name, b.port_name) == 0 && a.baud_rate == b.baud_rate &&
           a.data_bits == b.data_bits && a.parity == b.parity && a.stop_bits == b.stop_bits &&
           a.max_baud_rate == b.max_baud_rate;
}

char g_work[64];
char g_home[4096];

void remove_work() {
    char path[128];
    snprintf(path, sizeof path, "%s/%s", g_work, CONFIG_FILE_NAME);
    unlink(path);
    rmdir(g_work);
}

void check_round_trip(const uint8_t* data, size_t size) {
    write_config(data, size);
    ConnectionSettings first = DEFAULT_CONNECTION_SETTINGS;
    if (load_config(first) != 1) fuzz::fail("the file written could not be read");
    if (memchr(first.port_name, 0, sizeof first.port_name) == nullptr)
        fuzz::fail("port name not terminated");

    // Saving and reading again gives the same settings. A file without a
    // port name keeps the name the program had (none here), and a line
    // beginning with the baud rate would take that for the name: nothing to
    // compare then.
    if (first.port_name[0] == '\0') return;
    if (save_config(first) != 1) fuzz::fail("save_config failed");
    ConnectionSettings second = DEFAULT_CONNECTION_SETTINGS;
    if (load_config(second) != 1) fuzz::fail("the saved file could not be read");
    if (!same(first, second)) fuzz::fail("saved settings read back differently");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    if (!getcwd(g_home, sizeof g_home)) fuzz::fail("no current directory");
    const char* dir = nullptr;
    for (const char* base : {"/dev/shm", "/tmp"}) {
        snprintf(g_work, sizeof g_work, "%s/vx_fuzz_config_XXXXXX", base);
        if ((dir = mkdtemp(g_work)) != nullptr) break;
    }
    if (!dir) fuzz::fail("no working directory");
    atexit(remove_work);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (chdir(g_work) != 0) fuzz::fail("cannot enter the working directory");
    check_round_trip(data, size);
    if (chdir(g_home) != 0) fuzz::fail("cannot return to the starting directory");
    return 0;
}
