// Files and directories of a test: what this process holds open, a working
// directory of the test's own, a temporary directory, a file written from
// bytes, the folder backups go to.
#pragma once
#include <dirent.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace testsupport {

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

// A fresh temporary directory, removed with everything in it at the end.
class TempDir {
public:
    TempDir() {
        char tmpl[] = "/tmp/vx_test_XXXXXX";
        if (mkdtemp(tmpl)) path = tmpl;
    }
    ~TempDir() {
        std::error_code ec;
        if (!path.empty()) std::filesystem::remove_all(path, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    std::string file(const std::string& name) const { return path + "/" + name; }

    std::string path;
};

// A full disk, as far as this process writes files: while the object
// lives, no file grows beyond `bytes` (a write past it fails with EFBIG
// instead of raising SIGXFSZ).
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        ok = getrlimit(RLIMIT_FSIZE, &old_) == 0;
        old_handler_ = signal(SIGXFSZ, SIG_IGN);
        struct rlimit small = old_;
        small.rlim_cur = bytes;
        ok = ok && setrlimit(RLIMIT_FSIZE, &small) == 0;
    }
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &old_);
        signal(SIGXFSZ, old_handler_);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;
    bool ok = false;

private:
    struct rlimit old_;
    void (*old_handler_)(int) = SIG_DFL;
};

// A fresh temporary directory that is the working directory (where the
// programs look for vantorix_v3.ini) for the object's lifetime.
class TempCwd {
    TempDir dir_;  // made first, removed last
    std::string old_;

public:
    TempCwd() : path(dir_.path) {
        char cwd[4096];
        if (getcwd(cwd, sizeof cwd)) old_ = cwd;
        ok = !path.empty() && chdir(path.c_str()) == 0;
    }
    // Back to the old directory before the temporary one goes.
    ~TempCwd() {
        if (!old_.empty() && chdir(old_.c_str()) != 0) perror("chdir");
    }
    TempCwd(const TempCwd&) = delete;
    TempCwd& operator=(const TempCwd&) = delete;
    std::string file(const std::string& name) const { return dir_.file(name); }

    const std::string path;
    bool ok = false;
};

// The backups the programs make before every write go below data_home
// ($XDG_DATA_HOME) from now on, not into the user's own folder; returns the
// folder they land in.
inline std::string keep_backups_in(const std::string& data_home) {
    setenv("XDG_DATA_HOME", data_home.c_str(), 1);
    return data_home + "/vantorix_v3/backups";
}

// The files in a folder, sorted by name.
inline std::vector<std::string> files_in(const std::string& dir) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(dir, ec)) names.push_back(e.path().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Writes bytes to path; returns path.
inline std::string write_file(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return path;
}

// A file's bytes as a string; "<missing>" when it cannot be read.
inline std::string file_bytes(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return f ? s.str() : "<missing>";
}

}  // namespace testsupport
