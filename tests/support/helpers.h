// Small helpers the test programs share: byte images of records, frames as
// they go on the wire, firmware image patterns, the memory writes a
// simulator's trace shows, what this process holds open, and a working
// directory of a test's own.
#pragma once
#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "core/boot_frames.h"
#include "protocol/frame.h"
#include "simulator/simulator.h"

namespace testsupport {

using Bytes = std::vector<uint8_t>;

template <class T>
Bytes bytes_of(const T& rec) {
    const uint8_t* p = reinterpret_cast<const uint8_t*>(&rec);
    return Bytes(p, p + sizeof rec);
}

// b followed by its Check8.
inline Bytes checked(Bytes b) {
    b.push_back(Check8(b.data(), b.size()));
    return b;
}
inline Bytes cat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
// Short frame to addr with cmd, then the 7 bytes of a pump block with its check.
inline Bytes pump_frames(uint8_t addr, uint8_t cmd, const Bytes& seven) {
    return cat(checked({0x60, addr, cmd}), checked(seven));
}

// A meter record's bytes: coefficient 1 + frac, type as stored, phase, count.
inline Bytes meter_bytes(unsigned type, uint8_t phase, uint16_t cal_count) {
    Bytes b(15, 0);
    b[8] = uint8_t(type);
    b[9] = uint8_t(type >> 8);
    b[10] = phase;
    b[11] = 1;
    b[12] = uint8_t(cal_count);
    b[13] = uint8_t(cal_count >> 8);
    return b;
}

// n bytes of a firmware image, different for every seed.
inline Bytes pattern(size_t n, unsigned seed = 1) {
    Bytes b(n);
    uint32_t x = seed * 2654435761u + 12345;
    for (size_t i = 0; i < n; ++i) {
        x = x * 1103515245u + 12345;
        b[i] = uint8_t(x >> 16);
    }
    return b;
}

// The file as the device must hold it: whole blocks, the rest 0xFF.
inline Bytes padded(const Bytes& file) {
    Bytes b = file;
    b.resize(size_t(BlockCount(file.size())) * BLOCK_DATA_SIZE, 0xFF);
    return b;
}

// "write area A at 0xADDRESS, N bytes -> RESULT" of every memory write the
// simulator received, in order.
inline std::vector<std::string> memory_writes(const zsim::Simulator& sim) {
    std::vector<std::string> out;
    for (const std::string& line : sim.trace()) {
        if (line.find(" RX ") == std::string::npos) continue;
        const size_t at = line.find("write area");
        if (at == std::string::npos) continue;
        const size_t end = line.find(" (", at);
        out.push_back(line.substr(at, end == std::string::npos ? std::string::npos : end - at));
    }
    return out;
}

// Whether this process still has the file open.
inline bool file_is_open(const std::string& path) {
    char real[4096];
    if (!realpath(path.c_str(), real)) return false;
    DIR* d = opendir("/proc/self/fd");
    if (!d) return false;
    bool open = false;
    while (dirent* e = readdir(d)) {
        char link[300], target[4096];
        snprintf(link, sizeof link, "/proc/self/fd/%s", e->d_name);
        const ssize_t n = readlink(link, target, sizeof target - 1);
        if (n <= 0) continue;
        target[n] = 0;
        if (strcmp(target, real) == 0) open = true;
    }
    closedir(d);
    return open;
}

// Descriptors this process holds open.
inline int open_descriptors() {
    DIR* d = opendir("/proc/self/fd");
    if (!d) return -1;
    int n = 0;
    while (dirent* e = readdir(d))
        if (e->d_name[0] != '.') ++n;
    closedir(d);
    return n - 1;  // the directory's own
}

// A fresh temporary directory that is the working directory (where the
// programs look for vantorix_v3.ini) for the object's lifetime.
class TempCwd {
public:
    TempCwd() {
        char cwd[4096];
        if (getcwd(cwd, sizeof cwd)) old_ = cwd;
        char tmpl[] = "/tmp/vx_test_XXXXXX";
        if (mkdtemp(tmpl)) path = tmpl;
        ok = !path.empty() && chdir(path.c_str()) == 0;
    }
    ~TempCwd() {
        if (!old_.empty() && chdir(old_.c_str()) != 0) perror("chdir");
        std::error_code ec;
        if (!path.empty()) std::filesystem::remove_all(path, ec);
    }
    TempCwd(const TempCwd&) = delete;
    TempCwd& operator=(const TempCwd&) = delete;
    std::string file(const std::string& name) const { return path + "/" + name; }

    std::string path;
    bool ok = false;

private:
    std::string old_;
};

}  // namespace testsupport
