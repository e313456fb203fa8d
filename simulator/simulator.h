// The controller simulator: it takes the controller's place on the line so
// that the tool, its tests and its demo can run without a pump.
//
// How it is built:
// - controller.h: one simulated controller's state (memory areas,
//   passwords, boot loader, ...) and how it behaves as a whole;
// - model.h and area_*.cpp: the controller model, which turns one complete
//   request frame into the reply with no I/O; one file per command area;
// - frames.h: the length and checks of every request frame of the command set;
// - line.h: the frame parser, fault injection, byte timing, trace, counters;
// - transport.h: pty, TCP listen, TCP connect, serial device;
// - this file: the Simulator, which owns one transport and one thread. The
//   thread reads the bytes the tool sends and hands them to the line;
//   replies are queued with a due time, so late, split and byte-timed
//   replies need no sleeping on the thread. All state is guarded by one
//   mutex, so tests may read and change it while the thread runs.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "simulator/controller.h"
#include "simulator/frames.h"
#include "simulator/line.h"

namespace zsim {

struct Scenario {
    std::vector<ControllerConfig> controllers;  // empty: one built-in pump
    Fault fault;
    int baud_emulation = 0;  // 0: off; else emulate this line rate (8N1)
};

// Scenario JSON, e.g.
// {"controllers":[{"side_a":1,"side_b":2,"type":"0x24","text_id":"...",
//   "admin_password":1234,"memory":[{"area":0,"address":"0x3101","hex":"60 00"}],
//   "kept":[{"area":0,"address":"0x310B","hex":"02"}]}],  (bytes no write changes)
//  "fault":{"late_ms":400,"kind":"identify","count":1},"baud_emulation":4800}
// Fault keys: no_reply, bad_check, echo, split_bytes, split_delay_ms, late_ms,
// stray and stray_before (hex), hang_up_after, answer_as (an identify reply
// names this address), kind, count.
// A controller's boot loader: "boot":{"page_kib":2,"flash_kib":128,"cpu_flags":"0x80",
//   "refuse_enter":1,"flash_delay_ms":20,"missing_ack_block":5,"ack_byte":"0xFF"}.
// Text identifiers are UTF-8 in the file and converted to code page 866;
// "text_id_hex" gives raw bytes instead. Numbers may be strings "0x..".
bool parse_scenario(const std::string& json, Scenario* out, std::string* error);
bool load_scenario_file(const char* path, Scenario* out, std::string* error);
bool utf8_to_cp866(const std::string& in, std::string* out);

class Simulator {
public:
    explicit Simulator(const Scenario& scenario = Scenario());
    ~Simulator();  // stops
    Simulator(const Simulator&) = delete;
    Simulator& operator=(const Simulator&) = delete;

    // Transports; each returns 0 on success or an errno-style code, and starts
    // the thread. Only one transport per Simulator.
    int start_pty(std::string* slave_path, const char* link_path = nullptr);
    int start_tcp_listen(uint16_t port, uint16_t* chosen_port);  // 127.0.0.1
    int start_tcp_connect(const char* host, uint16_t port);      // reconnects
    int start_serial(const char* device, int baud);
    // Joins the thread (it wakes at least every 10 ms); removes the symlink.
    void stop();
    bool running() const;
    // TCP transports: true once a peer is connected (bounded wait).
    bool wait_connected(int timeout_ms) const;

    // Trace: "   123.4 ms  RX 60 01 21 BA  identify addr=1". Lines are kept
    // (the last 20000) and also handed to the sink, if any. The sink runs on
    // the simulator's thread with its lock held, so it must not call back
    // into the Simulator.
    void set_trace_sink(std::function<void(const std::string&)> sink);
    std::vector<std::string> trace() const;
    void clear_trace();

    int count(int kind) const;
    // Requests that arrived while an earlier reply was still going out.
    int overlaps() const;
    void reset_counters();
    // Waits until count(kind) >= n; false after timeout_ms.
    bool wait_count(int kind, int n, int timeout_ms) const;

    std::vector<RxChunk> received() const;  // the last 4096 chunks
    void clear_received();

    void set_fault(const Fault& fault);
    void clear_fault();
    Fault fault() const;
    // Replies take the byte time of a line at this rate (8N1), after the
    // byte time of the request itself; 0 switches it off.
    void set_baud_emulation(int baud);

    double now_ms() const;
    // The pty's slave path now: a hang-up (Fault::hang_up_after) opens a new one.
    std::string pty_path() const;

    // Controllers. with_controller runs f(controller) with the simulator's
    // lock held and returns what f returns (a value-initialised result when
    // there is no controller ctrl). f must not call back into the Simulator.
    //   sim.with_controller(0, [](zsim::Controller& c) { c.boot_loader = true; });
    int controller_count() const;
    template <class F>
    auto with_controller(int ctrl, F&& f) {
        using R = std::invoke_result_t<F&, Controller&>;
        if constexpr (std::is_void_v<R>) {
            visit(ctrl, std::function<void(Controller&)>([&](Controller& c) { f(c); }));
        } else {
            R r{};
            visit(ctrl, std::function<void(Controller&)>([&](Controller& c) { r = f(c); }));
            return r;
        }
    }
    template <class F>
    auto with_controller(int ctrl, F&& f) const {
        using R = std::invoke_result_t<F&, const Controller&>;
        if constexpr (std::is_void_v<R>) {
            visit(ctrl, std::function<void(const Controller&)>([&](const Controller& c) { f(c); }));
        } else {
            R r{};
            visit(ctrl, std::function<void(const Controller&)>([&](const Controller& c) { r = f(c); }));
            return r;
        }
    }

    // Shorthands for what the tests look at most.
    std::vector<uint8_t> read_memory(int ctrl, int area, uint32_t address, int n) const;
    void write_memory(int ctrl, int area, uint32_t address, const std::vector<uint8_t>& bytes);
    uint8_t side_a(int ctrl) const { return with_controller(ctrl, [](const Controller& c) { return c.side_a(); }); }
    uint8_t side_b(int ctrl) const { return with_controller(ctrl, [](const Controller& c) { return c.side_b(); }); }
    bool boot_loader(int ctrl) const { return with_controller(ctrl, [](const Controller& c) { return c.boot_loader; }); }
    bool logged_in(int ctrl) const { return with_controller(ctrl, [](const Controller& c) { return c.logged_in; }); }
    uint8_t last_error(int ctrl) const { return with_controller(ctrl, [](const Controller& c) { return c.last_error; }); }
    int restart_count(int ctrl) const { return with_controller(ctrl, [](const Controller& c) { return c.restarts; }); }
    int admin_password(int ctrl) const {
        return with_controller(ctrl, [](const Controller& c) { return c.admin_password; });
    }
    int calibration_password(int ctrl) const {
        return with_controller(ctrl, [](const Controller& c) { return c.calibration_password; });
    }
    void set_admin_password(int ctrl, int pw) {  // -1: not set
        with_controller(ctrl, [pw](Controller& c) { c.set_admin_password(pw); });
    }
    void set_password_lock(int ctrl, uint8_t lock) {
        with_controller(ctrl, [lock](Controller& c) { c.set_password_lock(lock); });
    }
    void set_config_key(int ctrl, bool on) {
        with_controller(ctrl, [on](Controller& c) { c.config_key_on = on; });
    }
    void set_type(int ctrl, uint8_t type) {
        with_controller(ctrl, [type](Controller& c) { c.type = type; });
    }
    // The pump: side 0 = A, 1 = B; nozzle 1..PUMP_NOZZLES.
    PumpNozzle nozzle(int ctrl, int side, int nozzle) const {
        return with_controller(ctrl, [&](const Controller& c) { return c.nozzles[side & 1][pump_index(nozzle)]; });
    }
    void set_nozzle(int ctrl, int side, int nozzle, uint8_t state, uint8_t flags, uint32_t counter) {
        with_controller(ctrl, [&](Controller& c) {
            PumpNozzle& n = c.nozzles[side & 1][pump_index(nozzle)];
            n.state = state, n.flags = flags, n.counter = counter;
        });
    }
    void set_text_id(int ctrl, const std::string& cp866, int terminator) {
        with_controller(ctrl, [&](Controller& c) { c.text_id = cp866, c.text_terminator = terminator; });
    }

    struct Impl;

private:
    static int pump_index(int nozzle) { return nozzle < 1 ? 0 : nozzle > PUMP_NOZZLES ? PUMP_NOZZLES - 1 : nozzle - 1; }
    bool visit(int ctrl, const std::function<void(Controller&)>& f);
    bool visit(int ctrl, const std::function<void(const Controller&)>& f) const;
    std::unique_ptr<Impl> impl_;
};

}  // namespace zsim
