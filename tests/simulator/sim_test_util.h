// What the simulator's tests share: frame heads, a question to a controller
// model, and zove_sim run as a program.
#pragma once
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "protocol/frame.h"
#include "simulator/model.h"

namespace simtest {

using Bytes = std::vector<uint8_t>;

// The short frame to address with cmd, its check included.
inline Bytes head(uint8_t address, uint8_t cmd) {
    Bytes f = {0x60, address, cmd, 0};
    f[3] = Check8(f.data(), 3);
    return f;
}

// The model's reply to frame f; *kind gets the request's kind.
inline zsim::Reply ask(zsim::ControllerModel& m, const Bytes& f, int* kind = nullptr) {
    int k = -1;
    std::string meaning;
    zsim::Reply r = m.answer(f.data(), f.size(), &k, &meaning);
    if (kind) *kind = k;
    return r;
}

// zove_sim started as a program with these arguments (after the program's
// name), its standard output read up to its first line: the readiness line
// ("listening on 127.0.0.1:PORT" with --tcp-listen 0). stop() ends it.
class SimProgram {
public:
    ~SimProgram() { stop(); }
    // Starts it and waits (at most 5 s) for the first line; false when it
    // could not be started.
    bool start(std::vector<std::string> args) {
        args.insert(args.begin(), "zove_sim");
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(&a[0]);
        argv.push_back(nullptr);
        int out[2];
        if (pipe(out) != 0) return false;
        pid_ = fork();
        if (pid_ < 0) return false;
        if (pid_ == 0) {
            dup2(out[1], 1);
            close(out[0]);
            execv(VX_BINARY_DIR "/zove_sim", argv.data());
            _exit(127);
        }
        close(out[1]);
        out_ = out[0];
        pollfd pf{out_, POLLIN, 0};
        while (line.find('\n') == std::string::npos && poll(&pf, 1, 5000) == 1) {
            char buf[256];
            const ssize_t n = read(out_, buf, sizeof buf);
            if (n <= 0) break;
            line.append(buf, size_t(n));
        }
        return true;
    }
    // The TCP port of the readiness line, 0 when there is none.
    int tcp_port() const {
        int port = 0;
        return std::sscanf(line.c_str(), "listening on 127.0.0.1:%d", &port) == 1 ? port : 0;
    }
    // Ends it with SIGTERM; true when it exited with status 0.
    bool stop() {
        if (pid_ <= 0) return false;
        kill(pid_, SIGTERM);
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
        if (out_ >= 0) close(out_);
        out_ = -1;
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

    std::string line;  // what it printed first

private:
    pid_t pid_ = -1;
    int out_ = -1;
};

}  // namespace simtest
