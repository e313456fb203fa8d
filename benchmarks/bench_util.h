// What the benchmarks that measure time and CPU shares, or start the main
// window in a folder of their own, share.
#pragma once
#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <set>
#include <string>

namespace bench {

// Seconds a measured run takes: VX_BENCH_SECONDS, default 10.
inline int run_seconds() {
    const char* s = getenv("VX_BENCH_SECONDS");
    const int v = s ? atoi(s) : 10;
    return v > 0 ? v : 10;
}

inline double monotonic_s() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// Seconds a thread of this process has spent on a CPU (0 when it is gone).
inline double task_cpu_s(pid_t tid) {
    char path[64];
    snprintf(path, sizeof path, "/proc/self/task/%d/schedstat", int(tid));
    FILE* f = fopen(path, "r");
    if (!f) return 0;
    unsigned long long ns = 0;
    const int ok = fscanf(f, "%llu", &ns);
    fclose(f);
    return ok == 1 ? double(ns) / 1e9 : 0;
}

// The threads of this process.
inline std::set<pid_t> tasks() {
    std::set<pid_t> s;
    DIR* d = opendir("/proc/self/task");
    if (!d) return s;
    while (dirent* e = readdir(d))
        if (e->d_name[0] != '.') s.insert(pid_t(atoi(e->d_name)));
    closedir(d);
    return s;
}

// A fresh temporary folder that is the working directory (where the window
// program reads its configuration file) while the object lives; afterwards
// the old directory again, and the folder removed.
class WorkDir {
public:
    WorkDir() {
        char cwd[4096];
        if (!getcwd(cwd, sizeof cwd)) return;
        old_ = cwd;
        char tmpl[] = "/tmp/vx_bench_XXXXXX";
        if (!mkdtemp(tmpl)) return;
        dir_ = tmpl;
        ok = chdir(dir_.c_str()) == 0;
    }
    ~WorkDir() {
        if (!old_.empty() && chdir(old_.c_str()) != 0) perror("chdir");
        if (!dir_.empty()) {
            const std::string cmd = "rm -rf '" + dir_ + "'";
            if (system(cmd.c_str()) != 0) perror("rm");
        }
    }
    WorkDir(const WorkDir&) = delete;
    WorkDir& operator=(const WorkDir&) = delete;
    bool ok = false;

private:
    std::string old_, dir_;
};

}  // namespace bench
