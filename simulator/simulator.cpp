// The Simulator: one transport, one thread, and the line and model behind
// them, all under one mutex.
//
// The thread waits on its descriptors for at most 10 ms at a time, so stop()
// is always answered quickly, and for no longer than until the next queued
// reply is due.
#include "simulator/simulator.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "simulator/model.h"
#include "simulator/transport.h"

namespace zsim {

namespace {

// Caps each wait so the loop rechecks stop_flag at least this often; run() shortens the wait
// further when a queued reply falls due sooner.
constexpr int POLL_MS = 10;

// An empty controller list yields one controller from a default ControllerConfig; otherwise there
// is one controller per config, in order, so controller index i matches sc.controllers[i].
std::vector<Controller> build(const Scenario& sc) {
    std::vector<Controller> v;
    if (sc.controllers.empty()) v.push_back(make_controller(ControllerConfig()));
    for (const ControllerConfig& c : sc.controllers) v.push_back(make_controller(c));
    return v;
}

}  // namespace

// Every member except stop_flag is touched only with mu held; stop_flag is atomic so stop() can
// set it without the lock while the thread runs.
struct Simulator::Impl {
    explicit Impl(const Scenario& sc) : model(build(sc)) {
        line.fault = sc.fault;
        line.baud_emulation = sc.baud_emulation;
    }

    mutable std::mutex mu;
    mutable std::condition_variable changed;  // counters or connection changed
    // Fixed at construction: trace time stamps, reply due times and reconnect times are all
    // milliseconds since this point.
    const std::chrono::steady_clock::time_point t0 = std::chrono::steady_clock::now();
    ControllerModel model;
    // Line is handed the model, so model must stay declared before line; members are built in
    // declaration order.
    Line line{model};
    Transport transport;
    std::thread thread;
    std::atomic<bool> stop_flag{false};

    double now() const {
        return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    }

    // Touches line, so callers must hold mu.
    void log(const std::string& what) { line.log(now(), what); }

    // Writes the replies that are due; a slow peer keeps the rest for later.
    void flush_due() {
        // The time is read once, so every queued chunk in this pass is compared against the same
        // instant.
        const double t = now();
        while (!line.output_empty() && line.next_due() <= t) {
            OutChunk& oc = line.front();
            // A hang-up chunk acts only once its bytes are gone, so bytes queued in the same chunk
            // still go out before the line is cut.
            if (oc.hang_up && oc.bytes.empty()) {
                std::string note;
                transport.hang_up(&note);
                log(note);
                line.reset();  // what was still to go out dies with the line
                changed.notify_all();
                return;
            }
            if (!oc.bytes.empty()) {  // a reply may be empty (a text of no bytes)
                // With no data descriptor, for example a listening transport before any client, n
                // is -1; the chunk then falls through to pop_front and its bytes are dropped
                // rather than held.
                const ssize_t n = transport.has_data() ? transport.write(oc.bytes.data(), oc.bytes.size()) : -1;
                // The peer is slow (EAGAIN or EINTR), so the chunk stays whole and the next pass
                // retries it.
                if (n == 0) return;
                if (n > 0) oc.bytes.erase(oc.bytes.begin(), oc.bytes.begin() + n);
                // A partial write keeps the rest; for example, 4 of 10 bytes written leaves 6 at
                // the front for the next pass.
                if (n > 0 && !oc.bytes.empty()) return;
            }
            line.pop_front();
        }
    }

    // Each pass takes the lock twice, around the wait but not during it. Before the wait it tries
    // a reconnect and sizes the timeout; after it, it accepts, reads, expires and flushes, so
    // other threads can reach the state while the thread is blocked.
    void run() {
        uint8_t buf[4096];
        while (!stop_flag.load()) {
            int timeout = POLL_MS;
            {
                std::lock_guard<std::mutex> hold(mu);
                std::string note;
                if (transport.try_connect(now(), &note)) {
                    log(note);
                    changed.notify_all();
                }
                // Rounding up keeps the wait from ending before the reply is due: 3.2 ms to go
                // gives int(4.199) = 4, and an overdue reply gives a negative value clamped to 0,
                // so poll returns at once.
                if (!line.output_empty())
                    timeout = std::max(0, std::min(POLL_MS, int(line.next_due() - now() + 0.999)));
            }
            const int ev = transport.wait(timeout);
            std::lock_guard<std::mutex> hold(mu);
            bool accepted = false, replaced = false;
            // When a client replaces another, the line reset drops half-parsed requests and queued
            // replies meant for the old peer.
            if ((ev & Transport::ACCEPTABLE) && transport.accept_client(&replaced)) {
                if (replaced) {
                    log("a new client replaces the connected one");
                    line.reset();
                }
                log("client connected");
                accepted = true;
                changed.notify_all();
            }
            // Reading is skipped in a pass that accepted, because the READABLE bit came from the
            // descriptor that accept_client just closed and replaced.
            if ((ev & Transport::READABLE) && !accepted) {
                const ssize_t got = transport.read(buf, sizeof buf);
                if (got > 0) {
                    line.receive(now(), buf, size_t(got));
                    changed.notify_all();
                } else if (got < 0) {
                    log("peer closed the connection");
                    transport.drop_peer();
                    line.reset();
                    changed.notify_all();
                }
            }
            // These run on every pass, including timeout wakes with no event, so due replies go
            // out without any new input.
            line.expire(now());
            flush_due();
        }
    }

    // Logs how the transport opened and starts the thread.
    int start(int result, const std::string& note) {
        // A failed open starts no thread and passes the errno-style code back unchanged.
        if (result != 0) return result;
        {
            std::lock_guard<std::mutex> hold(mu);
            log(note);
        }
        // Cleared before the thread starts so that an earlier stop() does not make run() exit at
        // once.
        stop_flag.store(false);
        thread = std::thread([this] { run(); });
        return 0;
    }
};

Simulator::Simulator(const Scenario& scenario) : impl_(new Impl(scenario)) {}

// Stopping first joins the thread before impl_ and its members are destroyed.
Simulator::~Simulator() { stop(); }

int Simulator::start_pty(std::string* slave_path, const char* link_path) {
    std::string note;
    return impl_->start(impl_->transport.open_pty(slave_path, link_path, &note), note);
}

int Simulator::start_tcp_listen(uint16_t port, uint16_t* chosen_port) {
    std::string note;
    return impl_->start(impl_->transport.open_listen(port, chosen_port, &note), note);
}

int Simulator::start_tcp_connect(const char* host, uint16_t port) {
    std::string note;
    return impl_->start(impl_->transport.open_connect(host, port, &note), note);
}

int Simulator::start_serial(const char* device, int baud) {
    std::string note;
    return impl_->start(impl_->transport.open_serial(device, baud, &note), note);
}

// The thread is joined without holding mu: run() takes mu on every pass, so joining while holding
// it would deadlock. A second call finds the thread unjoinable and only closes descriptors that
// are already -1.
void Simulator::stop() {
    impl_->stop_flag.store(true);
    if (impl_->thread.joinable()) impl_->thread.join();
    std::lock_guard<std::mutex> hold(impl_->mu);
    impl_->transport.close_all();
}

// False before any start and after stop().
bool Simulator::running() const { return impl_->thread.joinable() && !impl_->stop_flag.load(); }

// Rechecked under mu each time changed is notified, which happens on accept and on connect. Pty
// and serial transports are connected from their open, so the call returns true at once for them.
bool Simulator::wait_connected(int timeout_ms) const {
    std::unique_lock<std::mutex> hold(impl_->mu);
    return impl_->changed.wait_for(hold, std::chrono::milliseconds(timeout_ms),
                                   [&] { return impl_->transport.connected(); });
}

void Simulator::set_trace_sink(std::function<void(const std::string&)> sink) {
    std::lock_guard<std::mutex> hold(impl_->mu);
    impl_->line.set_sink(std::move(sink));
}

// Copied under the lock, so the caller's snapshot does not change as the thread keeps tracing.
std::vector<std::string> Simulator::trace() const {
    std::lock_guard<std::mutex> hold(impl_->mu);
    return std::vector<std::string>(impl_->line.trace().begin(), impl_->line.trace().end());
}

void Simulator::clear_trace() {
    std::lock_guard<std::mutex> hold(impl_->mu);
    impl_->line.clear_trace();
}

int Simulator::count(int kind) const {
    std::lock_guard<std::mutex> hold(impl_->mu);
    return impl_->line.count(kind);
}

int Simulator::overlaps() const {
    std::lock_guard<std::mutex> hold(impl_->mu);
    return impl_->line.overlaps();
}

void Simulator::reset_counters() {
    std::lock_guard<std::mutex> hold(impl_->mu);
    impl_->line.reset_counters();
}

// run() notifies changed after each received chunk, so the predicate is rechecked as counts grow;
// it returns true at once if n is already reached.
bool Simulator::wait_count(int kind, int n, int timeout_ms) const {
    std::unique_lock<std::mutex> hold(impl_->mu);
    return impl_->changed.wait_for(hold, std::chrono::milliseconds(timeout_ms),
                                   [&] { return impl_->line.count(kind) >= n; });
}

std::vector<RxChunk> Simulator::received() const {
    std::lock_guard<std::mutex> hold(impl_->mu);
    return std::vector<RxChunk>(impl_->line.received().begin(), impl_->line.received().end());
}

void Simulator::clear_received() {
    std::lock_guard<std::mutex> hold(impl_->mu);
    impl_->line.clear_received();
}

// Replaces the whole Fault at once; the thread sees it on its next locked pass.
void Simulator::set_fault(const Fault& fault) {
    std::lock_guard<std::mutex> hold(impl_->mu);
    impl_->line.fault = fault;
}

void Simulator::clear_fault() { set_fault(Fault()); }

Fault Simulator::fault() const {
    std::lock_guard<std::mutex> hold(impl_->mu);
    return impl_->line.fault;
}

// A negative rate is clamped to 0, which switches the emulation off.
void Simulator::set_baud_emulation(int baud) {
    std::lock_guard<std::mutex> hold(impl_->mu);
    impl_->line.baud_emulation = baud < 0 ? 0 : baud;
}

// Reads only the const t0 and the clock, so it takes no lock.
double Simulator::now_ms() const { return impl_->now(); }

std::string Simulator::pty_path() const {
    std::lock_guard<std::mutex> hold(impl_->mu);
    return impl_->transport.pty_path();
}

int Simulator::controller_count() const {
    std::lock_guard<std::mutex> hold(impl_->mu);
    return impl_->model.count();
}

// Returns false without calling f when there is no controller ctrl; with_controller then returns
// its value-initialised result.
bool Simulator::visit(int ctrl, const std::function<void(Controller&)>& f) {
    std::lock_guard<std::mutex> hold(impl_->mu);
    Controller* c = impl_->model.controller(ctrl);
    if (c) f(*c);
    return c != nullptr;
}

bool Simulator::visit(int ctrl, const std::function<void(const Controller&)>& f) const {
    std::lock_guard<std::mutex> hold(impl_->mu);
    const Controller* c = impl_->model.controller(ctrl);
    if (c) f(*c);
    return c != nullptr;
}

// Yields an empty vector for an unknown controller or area, and stops at the end of the area: an
// area of 0x3140 bytes read from 0x3101 with n = 68 yields 63 bytes.
std::vector<uint8_t> Simulator::read_memory(int ctrl, int area, uint32_t address, int n) const {
    return with_controller(ctrl, [&](const Controller& c) {
        std::vector<uint8_t> v;
        const std::vector<uint8_t>* mem = c.area(area);
        for (int i = 0; mem && i < n && address + uint32_t(i) < mem->size(); ++i) v.push_back((*mem)[address + i]);
        return v;
    });
}

// Bytes that fall past the end of the area are dropped; an unknown controller or area writes
// nothing.
void Simulator::write_memory(int ctrl, int area, uint32_t address, const std::vector<uint8_t>& bytes) {
    with_controller(ctrl, [&](Controller& c) {
        std::vector<uint8_t>* mem = c.area(area);
        for (size_t i = 0; mem && i < bytes.size() && address + i < mem->size(); ++i) (*mem)[address + i] = bytes[i];
    });
}

}  // namespace zsim
