// Pieces the fuzz targets share.
//
// The readers under test take a path. A memory file (memfd) named through
// /proc/self/fd/N gives them one without touching the disk, so a run costs
// no more than the reader itself.
#pragma once
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace fuzz {

// Stops the run with a report: libFuzzer saves the input that got here.
[[noreturn]] inline void fail(const char* what) {
    fprintf(stderr, "fuzz invariant broken: %s\n", what);
    abort();
}

class MemFile {
public:
    MemFile() {
        fd_ = memfd_create("fuzz_input", MFD_CLOEXEC);
        if (fd_ < 0) fail("memfd_create");
        snprintf(dir_, sizeof dir_, "/proc/self/fd");
        snprintf(name_, sizeof name_, "%d", fd_);
        snprintf(path_, sizeof path_, "%s/%s", dir_, name_);
    }
    ~MemFile() { close(fd_); }
    MemFile(const MemFile&) = delete;
    MemFile& operator=(const MemFile&) = delete;

    // The file holds exactly these bytes from now on.
    void set(const uint8_t* data, size_t n) {
        if (ftruncate(fd_, 0) != 0) fail("ftruncate");
        size_t done = 0;
        while (done < n) {
            ssize_t w = pwrite(fd_, data + done, n - done, off_t(done));
            if (w <= 0) fail("pwrite");
            done += size_t(w);
        }
    }
    const char* path() const { return path_; }
    const char* dir() const { return dir_; }    // "/proc/self/fd"
    const char* name() const { return name_; }  // "N"

private:
    int fd_ = -1;
    char dir_[32];
    char name_[16];
    char path_[64];
};

}  // namespace fuzz
