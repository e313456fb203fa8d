// The port table: PORT_SLOTS static records addressed by handle = index + 1,
// name parsing, the receive rings, the enumeration of serial devices, and the
// public I/O operations, each of which switches on the record's kind once and
// hands over to the transport file.
#include <dirent.h>
#include <poll.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>

#include "port/clock.h"
#include "port/port_internal.h"

char PortList[PORT_LIST_SIZE][PORT_NAME_LEN];
int PortCount = 0;

namespace {

PortRecord g_ports[PORT_SLOTS];
bool g_initialised = false;

PortTap g_tap = nullptr;
void* g_tap_ctx = nullptr;

void tap(PortHandle handle, int direction, const uint8_t* data, int n) {
    if (g_tap && n > 0) g_tap(g_tap_ctx, handle, direction, data, n);
}

constexpr const char* DEFAULT_SYSFS_ROOT = "/sys/class/tty";
char g_sysfs_root[256] = "/sys/class/tty";
constexpr const char* DEFAULT_BY_ID_DIR = "/dev/serial/by-id";
char g_by_id_dir[256] = "/dev/serial/by-id";

// The longest name a record can keep; longer names are refused rather than
// cut, because a cut name could open a different device.
constexpr size_t NAME_MAX_LEN = sizeof(PortRecord::name) - 1;

}  // namespace

// --- helpers shared by the transports ---------------------------------------

PortRecord* port_record(PortHandle handle) {
    if (handle == 0 || handle > PORT_SLOTS) return nullptr;
    PortRecord& r = g_ports[handle - 1];
    return r.in_use ? &r : nullptr;
}

int ring_contig_free(const PortRecord& r) {
    int room = ring_free(r);
    int to_end = PORT_RING_SIZE - int(r.head);
    return room < to_end ? room : to_end;
}

void ring_commit(PortRecord& r, int n) {
    int h = int(r.head) + n;
    if (h >= PORT_RING_SIZE) h -= PORT_RING_SIZE;
    r.head = uint16_t(h);
}

int ring_append(PortRecord& r, const uint8_t* data, int n) {
    int done = 0;
    while (done < n) {
        int room = ring_contig_free(r);
        if (room <= 0) break;
        int k = n - done < room ? n - done : room;
        memcpy(r.ring + r.head, data + done, size_t(k));
        ring_commit(r, k);
        done += k;
    }
    return done;
}

void ring_take(PortRecord& r, uint8_t* dest, int n) {
    int first = PORT_RING_SIZE - int(r.tail);
    if (first > n) first = n;
    memcpy(dest, r.ring + r.tail, size_t(first));
    if (n > first) memcpy(dest + first, r.ring, size_t(n - first));
    int t = int(r.tail) + n;
    if (t >= PORT_RING_SIZE) t -= PORT_RING_SIZE;
    r.tail = uint16_t(t);
}

namespace {

// While an echo may be on its way the bytes go through the echo filter, by
// way of a small buffer that leaves room in the ring for the held bytes too.
int fill_through_echo_filter(PortRecord& r, int fd, int limit, bool is_socket, bool* eof) {
    uint8_t buf[512];
    int room = ring_free(r) - echo_held(r);
    int want = limit < room ? limit : room;
    if (want > int(sizeof buf)) want = int(sizeof buf);
    if (want <= 0) return 0;
    ssize_t k;
    do {
        k = is_socket ? recv(fd, buf, size_t(want), MSG_DONTWAIT) : read(fd, buf, size_t(want));
    } while (k < 0 && errno == EINTR);
    if (k > 0) {
        echo_filter_into_ring(r, buf, int(k));
        return int(k);
    }
    if (k == 0) {
        if (is_socket) *eof = true;
        return 0;
    }
    return -1;
}

}  // namespace

int ring_fill_from_fd(PortRecord& r, int fd, int limit, bool is_socket, bool* eof) {
    *eof = false;
    echo_expire(r);
    if (r.echo_len > 0) return fill_through_echo_filter(r, fd, limit, is_socket, eof);
    int total = 0;
    while (total < limit) {
        int room = ring_contig_free(r);
        if (room <= 0) break;
        int want = limit - total < room ? limit - total : room;
        ssize_t k = is_socket ? recv(fd, r.ring + r.head, size_t(want), MSG_DONTWAIT)
                              : read(fd, r.ring + r.head, size_t(want));
        if (k > 0) {
            ring_commit(r, int(k));
            total += int(k);
            if (k < want) break;  // drained what was there
            continue;             // filled up to the ring's end: the rest goes to its start
        }
        if (k == 0) {
            // A socket reports an orderly close; a tty with VMIN = VTIME = 0
            // returns 0 simply because nothing is pending.
            if (is_socket) *eof = true;
            break;
        }
        if (errno == EINTR) continue;
        if (total == 0) return -1;
        break;  // keep what arrived; the error shows again on the next call
    }
    return total;
}

uint32_t port_monotonic_ms() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint32_t(uint64_t(ts.tv_sec) * 1000u + uint64_t(ts.tv_nsec) / 1000000u);
}

// --- table --------------------------------------------------------------------

void PortTableInit() {
    if (g_initialised) return;
    memset(g_ports, 0, sizeof g_ports);
    g_initialised = true;
}

int PortOpen(PortHandle* handle, const char* name, int* os_error) {
    if (os_error) *os_error = 0;
    if (!g_initialised) return PORT_ERR_TABLE;
    // Without a place for the handle the port could never be closed again.
    if (handle == nullptr) return PORT_ERR_ARG;
    if (name == nullptr || name[0] == '\0') return PORT_ERR_NAME;
    if (strlen(name) > NAME_MAX_LEN) return PORT_ERR_ARG;
    int slot = -1;
    for (int i = 0; i < PORT_SLOTS; ++i) {
        if (!g_ports[i].in_use) {
            slot = i;
            break;
        }
    }
    if (slot < 0) return PORT_ERR_TABLE;

    PortRecord& r = g_ports[slot];
    memset(&r, 0, sizeof r);
    r.os_handle = -1;
    for (int& c : r.clients) c = -1;
    strcpy(r.name, name);

    if (strcmp(name, "STUB") == 0)
        r.kind = PORT_STUB;
    else if (strncmp(name, "TCPS_", 5) == 0)
        r.kind = PORT_TCP_SERVER;
    else if (strncmp(name, "TCPC_", 5) == 0)
        r.kind = PORT_TCP_CLIENT;
    else
        r.kind = PORT_SERIAL;

    uint8_t* ring = new (std::nothrow) uint8_t[PORT_RING_SIZE];
    if (ring == nullptr) {
        if (os_error) *os_error = ENOMEM;
        return PORT_ERR_OS;
    }

    // The transports answer 0, -1 for a name they cannot take, or an errno.
    int res = 0;
    switch (r.kind) {
        case PORT_STUB: break;
        case PORT_TCP_SERVER: res = tcp_server_open(r, name + 5); break;
        case PORT_TCP_CLIENT: res = tcp_client_open(r, name + 5); break;
        case PORT_SERIAL: res = serial_open(r); break;
    }
    if (res != 0) {
        delete[] ring;
        memset(&r, 0, sizeof r);
        if (res < 0) return PORT_ERR_NAME;
        if (os_error) *os_error = res;
        return PORT_ERR_OS;
    }
    r.ring = ring;
    r.head = r.tail = 0;
    r.in_use = 1;
    *handle = PortHandle(slot + 1);
    return PORT_OK;
}

int PortClose(PortHandle handle) {
    PortRecord* r = port_record(handle);
    if (!r) return PORT_ERR_ARG;
    switch (r->kind) {
        case PORT_STUB: break;
        case PORT_TCP_SERVER: tcp_server_close(*r); break;
        case PORT_TCP_CLIENT: tcp_client_close(*r); break;
        case PORT_SERIAL: serial_close(*r); break;
    }
    delete[] r->ring;
    memset(r, 0, sizeof *r);
    return PORT_OK;
}

int PortSetLine(PortHandle handle, int baud, uint8_t data_bits, char parity, uint8_t stop_bits,
                int* os_error) {
    if (os_error) *os_error = 0;
    PortRecord* r = port_record(handle);
    if (!r || baud < 0) return PORT_ERR_ARG;
    if (r->kind != PORT_SERIAL) return PORT_OK;
    const int e = serial_set_line(*r, baud, data_bits, parity, stop_bits);
    if (e == 0) return PORT_OK;
    if (os_error) *os_error = e;
    return PORT_ERR_OS;
}

const char* PortResultText(int result, int os_error) {
    switch (result) {
        case PORT_OK: return "done";
        case PORT_ERR_ARG: return "not a usable port or setting";
        case PORT_ERR_NAME: return "not a port name (TCPS_<port>, TCPC_<a.b.c.d>:<port>, a device)";
        case PORT_ERR_TABLE: return "too many open ports";
        case PORT_ERR_OS: return strerror(os_error);
        default: return "unknown failure";
    }
}

int PortKindOf(PortHandle handle) {
    PortRecord* r = port_record(handle);
    return r ? int(r->kind) : -1;
}

uint16_t PortTcpLocalPort(PortHandle handle) {
    PortRecord* r = port_record(handle);
    if (!r || r->kind != PORT_TCP_SERVER) return 0;
    return tcp_server_local_port(*r);
}

void PortPeerText(const PortPeer& peer, char* out, int n) {
    if (!out || n <= 0) return;
    const uint8_t* a = reinterpret_cast<const uint8_t*>(&peer.addr);  // network order
    snprintf(out, size_t(n), "%u.%u.%u.%u:%u", a[0], a[1], a[2], a[3], unsigned(peer.port));
}

int PortNextClient(PortHandle handle, PortPeer* peer) {
    PortRecord* r = port_record(handle);
    if (!r || r->kind != PORT_TCP_SERVER) return PORT_ERR_ARG;
    tcp_server_service(*r);
    if (r->accepted_count == 0) return 0;
    if (peer) *peer = r->accepted[r->accepted_first];
    r->accepted_first = uint8_t((r->accepted_first + 1) % TCP_CLIENT_SLOTS);
    --r->accepted_count;
    return 1;
}

int PortClientCount(PortHandle handle) {
    PortRecord* r = port_record(handle);
    if (!r || r->kind != PORT_TCP_SERVER) return 0;
    tcp_server_service(*r);
    int n = 0;
    for (int c : r->clients) n += c >= 0 ? 1 : 0;
    return n;
}

int PortTcpConnected(PortHandle handle, int* os_error) {
    if (os_error) *os_error = 0;
    PortRecord* r = port_record(handle);
    if (!r || r->kind != PORT_TCP_CLIENT) return PORT_ERR_ARG;
    tcp_client_service(*r);
    if (r->connected) return 1;
    if (r->connect_error == 0) return 0;
    if (os_error) *os_error = r->connect_error;
    return PORT_ERR_OS;
}

// --- I/O ------------------------------------------------------------------------

namespace {

// The house-keeping step of TCP ports followed by moving what the system has
// received into the ring: one pass, no waiting.
void service_and_poll(PortRecord& r) {
    if (!r.lost) echo_expire(r);  // a lost line's held bytes are dropped, not released
    switch (r.kind) {
        case PORT_STUB: break;
        case PORT_SERIAL: serial_poll(r); break;
        case PORT_TCP_SERVER:
            tcp_server_service(r);
            tcp_server_poll(r);
            break;
        case PORT_TCP_CLIENT:
            tcp_client_service(r);
            tcp_client_poll(r);
            break;
    }
}

}  // namespace

// A STUB port's ring stays empty unless a test feeds it (PortFeed), so its
// reads take from the ring like any other port's.
int PortAvailable(PortHandle handle) {
    PortRecord* r = port_record(handle);
    if (!r) return 0;
    service_and_poll(*r);
    return ring_count(*r);
}

bool PortRead(PortHandle handle, void* dest, int n) {
    PortRecord* r = port_record(handle);
    if (!r || n < 0 || (n > 0 && dest == nullptr)) return false;
    if (r->kind == PORT_STUB && n == 0) return false;  // the null port delivers only what it was fed
    service_and_poll(*r);
    if (ring_count(*r) < n) return false;
    ring_take(*r, static_cast<uint8_t*>(dest), n);
    tap(handle, PORT_TAP_RX, static_cast<const uint8_t*>(dest), n);
    return true;
}

void PortSetTap(PortTap t, void* ctx) {
    g_tap = t;
    g_tap_ctx = ctx;
}

bool PortWrite(PortHandle handle, const void* data, int n) {
    PortRecord* r = port_record(handle);
    if (!r || n < 0 || (n > 0 && data == nullptr)) return false;
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    tap(handle, PORT_TAP_TX, bytes, n);
    if (r->kind != PORT_STUB) echo_note_write(*r, bytes, n);
    switch (r->kind) {
        case PORT_STUB: return true;
        case PORT_SERIAL:
            // A failed serial write is not reported: it shows up as a missing
            // reply, which the protocol's time-outs already handle.
            serial_write(*r, bytes, n);
            return true;
        case PORT_TCP_SERVER: return tcp_server_write(*r, bytes, n) == 1;
        case PORT_TCP_CLIENT: return tcp_client_write(*r, bytes, n) == 1;
    }
    return false;
}

void PortPurge(PortHandle handle) {
    PortRecord* r = port_record(handle);
    if (!r) return;
    if (r->kind == PORT_TCP_SERVER) tcp_server_service(*r);
    if (r->kind == PORT_TCP_CLIENT) tcp_client_service(*r);
    if (g_tap && ring_count(*r) > 0) {
        // Dropped bytes are shown too: a late reply to an earlier request
        // is exactly what a trace is read for.
        static uint8_t dropped[PORT_RING_SIZE];
        const int n = ring_count(*r);
        ring_take(*r, dropped, n);
        tap(handle, PORT_TAP_PURGED, dropped, n);
    }
    r->tail = r->head;
    echo_reset(*r);
    // Bytes still travelling in a TCP connection are not touched; they
    // arrive later. A serial device's queue is flushed.
    if (r->kind == PORT_SERIAL) serial_purge(*r);
}

// Nothing is taken from the ring until all n bytes are there, so on a time-out
// every byte that did arrive (old or new) is still there for the next
// PortRead.
bool PortReadTimeout(PortHandle handle, void* dest, int n, uint32_t ms) {
    PortRecord* r = port_record(handle);
    if (!r || n <= 0 || dest == nullptr) return false;
    uint8_t* out = static_cast<uint8_t*>(dest);
    if (ring_count(*r) >= n) {
        ring_take(*r, out, n);
        tap(handle, PORT_TAP_RX, out, n);
        return true;
    }
    if (r->kind == PORT_STUB) return false;  // nothing more will come
    if (r->kind == PORT_SERIAL) {
        serial_wait_for(*r, n, ms);
    } else {
        // The shared clock decides; the step count bounds the loop on its
        // own (every step sleeps at least 10 ms), so it ends even if the
        // clock stood still.
        uint32_t deadline = NowMs() + ms;
        uint32_t steps = ms / 10 + 1;
        while (PortAvailable(handle) < n) {
            if (DeadlineReached(deadline) || steps-- == 0) return false;
            SleepMs(10);
        }
    }
    if (ring_count(*r) < n) return false;
    ring_take(*r, out, n);
    tap(handle, PORT_TAP_RX, out, n);
    return true;
}

bool PortReadByte(PortHandle handle, uint8_t* dest, uint32_t ms) {
    PortRecord* r = port_record(handle);
    if (!r || r->kind == PORT_STUB || dest == nullptr) return false;
    // A 16-bit deadline only reaches 32767 ms ahead.
    if (ms > 32767) ms = 32767;
    uint16_t deadline = uint16_t(Now16() + ms);
    uint32_t steps = ms;  // each step sleeps at least 1 ms: a bound independent of the clock
    for (;;) {
        if (PortAvailable(handle) > 0) return PortRead(handle, dest, 1);
        SleepMs(1);
        if (Deadline16Reached(deadline) || steps-- == 0) return false;
    }
}

void PortWaitInput(PortHandle handle, uint32_t ms) {
    PortRecord* r = port_record(handle);
    const uint32_t start = port_monotonic_ms();
    if (r && r->kind != PORT_STUB && ms > 0) {
        pollfd fds[TCP_CLIENT_SLOTS + 1];
        int n = 0;
        if (r->kind == PORT_SERIAL && !r->lost) fds[n++] = {r->os_handle, POLLIN, 0};
        if (r->kind == PORT_TCP_CLIENT && r->connected) fds[n++] = {r->os_handle, POLLIN, 0};
        if (r->kind == PORT_TCP_SERVER) {
            fds[n++] = {r->os_handle, POLLIN, 0};  // a client connecting
            for (int c : r->clients)
                if (c >= 0) fds[n++] = {c, POLLIN, 0};
        }
        const int before = ring_count(*r);
        if (n > 0 && poll(fds, nfds_t(n), int(ms > 60000 ? 60000 : ms)) > 0) {
            service_and_poll(*r);
            if (ring_count(*r) != before) return;
        }
    }
    // Nothing new: the rest of the time is slept, never spun.
    const uint32_t elapsed = port_monotonic_ms() - start;
    if (elapsed < ms) SleepMs(ms - elapsed);
}

int PortFeed(PortHandle handle, const void* data, int n) {
    PortRecord* r = port_record(handle);
    if (!r || r->kind != PORT_STUB || n <= 0 || data == nullptr) return 0;
    return ring_append(*r, static_cast<const uint8_t*>(data), n);
}

bool PortLost(PortHandle handle) {
    PortRecord* r = port_record(handle);
    if (!r || r->kind != PORT_SERIAL) return false;
    if (!r->lost) serial_poll(*r);
    return r->lost != 0;
}

bool PortLowLatency(PortHandle handle) {
    PortRecord* r = port_record(handle);
    return r && r->kind == PORT_SERIAL && r->low_latency != 0;
}

bool PortTxEmpty(PortHandle handle) {
    PortRecord* r = port_record(handle);
    if (!r || r->kind != PORT_SERIAL) return true;
    return serial_tx_empty(*r) != 0;
}

// --- enumeration --------------------------------------------------------------------

namespace {

bool begins_with(const char* s, const char* prefix) {
    return strncmp(s, prefix, strlen(prefix)) == 0;
}

// Order of the port list. Names that share the text before their first digit
// compare by the number that follows (ttyUSB2 before ttyUSB10, COM2 before
// COM10), otherwise byte by byte. Ties fall back to byte order, which keeps
// this a strict weak order for any mix of names.
int compare_port_names(const char* a, const char* b) {
    size_t pa = strcspn(a, "0123456789"), pb = strcspn(b, "0123456789");
    if (pa == pb && strncmp(a, b, pa) == 0 && a[pa] && b[pb]) {
        // Same prefix, both with digits; the digit runs are at most 19 long,
        // so compare them by length, then by text (no overflow).
        const char* da = a + pa;
        const char* db = b + pb;
        while (*da == '0' && da[1] >= '0' && da[1] <= '9') ++da;
        while (*db == '0' && db[1] >= '0' && db[1] <= '9') ++db;
        size_t la = strspn(da, "0123456789"), lb = strspn(db, "0123456789");
        if (la != lb) return la < lb ? -1 : 1;
        int c = strncmp(da, db, la);
        if (c != 0) return c;
    }
    return strcmp(a, b);
}

// A ttyS entry exists for every UART the kernel reserved; only those whose
// type is not 0 have hardware behind them.
bool uart_present(const char* root, const char* name) {
    char path[512];
    if (snprintf(path, sizeof path, "%s/%s/type", root, name) >= int(sizeof path)) return false;
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char buf[16];
    ssize_t k = read(fd, buf, sizeof buf - 1);
    close(fd);
    if (k <= 0) return false;
    buf[k] = '\0';
    return strtol(buf, nullptr, 10) != 0;
}

}  // namespace

void PortSetSysfsRoot(const char* path) {
    const char* p = path ? path : DEFAULT_SYSFS_ROOT;
    snprintf(g_sysfs_root, sizeof g_sysfs_root, "%s", p);
}

void PortSetByIdDir(const char* path) {
    const char* p = path ? path : DEFAULT_BY_ID_DIR;
    snprintf(g_by_id_dir, sizeof g_by_id_dir, "%s", p);
}

namespace {

// Puts a name into the sorted list, which keeps the first PORT_LIST_SIZE
// names in sort order, so which ones are kept does not depend on directory
// order. Names longer than the list holds are cut.
void list_insert(const char* name) {
    char entry[PORT_NAME_LEN];
    size_t len = strnlen(name, PORT_NAME_LEN - 1);
    memcpy(entry, name, len);
    entry[len] = '\0';
    int pos = PortCount;
    while (pos > 0 && compare_port_names(entry, PortList[pos - 1]) < 0) --pos;
    if (pos >= PORT_LIST_SIZE) return;
    int last = PortCount < PORT_LIST_SIZE ? PortCount : PORT_LIST_SIZE - 1;
    for (int i = last; i > pos; --i) memcpy(PortList[i], PortList[i - 1], PORT_NAME_LEN);
    memcpy(PortList[pos], entry, PORT_NAME_LEN);
    if (PortCount < PORT_LIST_SIZE) ++PortCount;
}

// The tty names that stable by-id links point to, so those devices are
// offered under their stable name only.
constexpr int BY_ID_MAX = 32;
struct ByIdTargets {
    char tty[BY_ID_MAX][32];
    int count = 0;
    bool has(const char* name) const {
        for (int i = 0; i < count; ++i)
            if (strcmp(tty[i], name) == 0) return true;
        return false;
    }
};

// Lists the links of the by-id directory as full paths and notes their
// targets. A link whose path would not fit a port name is left out: cut, it
// would name nothing.
void list_by_id(ByIdTargets* targets) {
    DIR* dir = opendir(g_by_id_dir);
    if (!dir) return;
    while (dirent* e = readdir(dir)) {
        if (e->d_name[0] == '.') continue;
        char path[512];
        if (snprintf(path, sizeof path, "%s/%s", g_by_id_dir, e->d_name) >= int(sizeof path)) continue;
        if (strlen(path) > size_t(PORT_NAME_LEN - 1)) continue;
        char target[256];
        ssize_t k = readlink(path, target, sizeof target - 1);
        if (k <= 0) continue;
        target[k] = '\0';
        const char* base = strrchr(target, '/');
        base = base ? base + 1 : target;
        const size_t base_len = strlen(base);
        if (targets->count < BY_ID_MAX && base_len < sizeof targets->tty[0])
            memcpy(targets->tty[targets->count++], base, base_len + 1);
        list_insert(path);
    }
    closedir(dir);
}

}  // namespace

// Lists the adapters that have a stable /dev/serial/by-id name under that
// name, then the tty entries that have a device behind them (virtual
// terminals, the console and ptmx have no device link), leaving out ttyS*
// entries of UARTs that are not there and ttys a by-id link already names.
int PortEnumerate() {
    PortCount = 0;
    memset(PortList, 0, sizeof PortList);
    ByIdTargets by_id;
    list_by_id(&by_id);
    DIR* dir = opendir(g_sysfs_root);
    if (!dir) return PortCount;
    while (dirent* e = readdir(dir)) {
        const char* name = e->d_name;
        if (name[0] == '.') continue;
        char path[512];
        if (snprintf(path, sizeof path, "%s/%s/device", g_sysfs_root, name) >= int(sizeof path))
            continue;
        struct stat st;
        if (lstat(path, &st) != 0) continue;
        if (begins_with(name, "ttyS") && !uart_present(g_sysfs_root, name)) continue;
        if (by_id.has(name)) continue;
        list_insert(name);
    }
    closedir(dir);
    return PortCount;
}
