// The table of open ports, addressed by small handles, and their
// non-blocking byte I/O. A port is chosen by name:
//   "STUB"            null port: writes are dropped, nothing is received
//                     (except what a test hands it through PortFeed)
//   "TCPS_<port>"     TCP server; accepted clients share one receive stream
//   "TCPC_<ip>:<port>" TCP client, connected lazily and re-established
//   anything else     a serial device ("/dev/NAME", or the path itself when
//                     it begins with '/')
// Received bytes of every kind land in the port's receive ring, so callers
// see one uniform byte stream. Every operation accepts handle 0 and then does
// nothing. Operations that can fail return a PortResult; questions answer with
// a bool; nothing here throws or blocks for long.
#pragma once
#include <cstddef>
#include <cstdint>

using PortHandle = uint16_t;

enum PortKind : uint8_t {
    PORT_SERIAL = 0,
    PORT_STUB = 3,
    PORT_TCP_SERVER = 4,
    PORT_TCP_CLIENT = 6,
};

constexpr int PORT_SLOTS = 32;
constexpr int PORT_RING_SIZE = 10000;
constexpr int TCP_CLIENT_SLOTS = 16;
constexpr int PORT_LIST_SIZE = 16;
// Room for a /dev/serial/by-id path, which names an adapter the same way
// whichever ttyUSB number it gets (a tty name alone fits many times over).
constexpr int PORT_NAME_LEN = 100;

extern char PortList[PORT_LIST_SIZE][PORT_NAME_LEN];
extern int PortCount;

// Results of the operations that can fail: PORT_OK, or a negative code of
// one of four kinds. The operating system's own error (errno) never travels
// in the result: it is handed out apart, through an optional os_error, so a
// caller can always tell "the table is full" from "permission denied" and
// print the system's reason (PortResultText).
enum PortResult : int {
    PORT_OK = 0,
    PORT_ERR_ARG = -1,      // the caller's mistake: no handle, a name too long, a bad rate
    PORT_ERR_NAME = -2,     // empty name, or a TCP name that is not "TCPS_<port>" /
                            // "TCPC_<a.b.c.d>:<port>" with a port 1..65535 (TCPS_0: any)
    PORT_ERR_TABLE = -3,    // the table is full, or PortTableInit was not called
    PORT_ERR_OS = -4,       // the system refused: *os_error holds its errno
};

void PortTableInit();
// PORT_OK with *handle set, or a PortResult (*handle untouched). os_error,
// when given, receives the errno of PORT_ERR_OS (0 otherwise).
int PortOpen(PortHandle* handle, const char* name, int* os_error = nullptr);
// PORT_OK, or PORT_ERR_ARG for handle 0 and free slots.
int PortClose(PortHandle handle);
// PORT_OK (also for ports without a rate of their own: TCP, STUB),
// PORT_ERR_ARG for handle 0 or a negative rate, PORT_ERR_OS when the device
// refused the settings.
int PortSetLine(PortHandle handle, int baud, uint8_t data_bits, char parity, uint8_t stop_bits,
                int* os_error = nullptr);
// What a result means, in words (English; callers translate their own
// messages around it): the system's reason for PORT_ERR_OS.
const char* PortResultText(int result, int os_error);
// Fills PortList / PortCount and returns PortCount.
int PortEnumerate();
// The device a serial port name opens: the name itself when it is a path,
// else /dev/NAME.
void PortSerialPath(const char* name, char* out, size_t n);

// Bytes waiting in the ring (0..PORT_RING_SIZE-1) after one service and
// poll step. A full ring takes nothing more from the system: further bytes
// wait in the system's own queue until a reader makes room.
int PortAvailable(PortHandle handle);
// true and exactly n bytes in arrival order when at least n wait; otherwise
// false and nothing is consumed.
bool PortRead(PortHandle handle, void* dest, int n);
// true when handed to the port. A serial write always reports true (a failed
// one shows up as a missing reply). A TCP client port whose connect is still
// pending waits up to 500 ms for it; when not connected the data is dropped
// and false returned.
bool PortWrite(PortHandle handle, const void* data, int n);
// Drops the ring and, on a serial port, what the system had queued.
void PortPurge(PortHandle handle);
// Waits up to ms for n bytes; true when they were delivered. On a time-out
// it returns false and every byte that did arrive stays in the ring for the
// next PortRead.
bool PortReadTimeout(PortHandle handle, void* dest, int n, uint32_t ms);
// One byte within ms (at most 32767); false on a time-out, at once for
// handle 0 and for the null port (nothing will come).
bool PortReadByte(PortHandle handle, uint8_t* dest, uint32_t ms);
// Waits up to ms for bytes to arrive and returns as soon as some have been
// taken into the ring, so a caller polling for a reply sees it at once
// instead of after a blind sleep. Without new bytes it sleeps out the whole
// time (also on a line that hung up), so a loop around it is bounded in
// time exactly as a loop around SleepMs(ms) is.
void PortWaitInput(PortHandle handle, uint32_t ms);
// true when everything written has left a serial port; always true otherwise.
bool PortTxEmpty(PortHandle handle);
// The kind of an open port, or -1 for handle 0 and free slots. Operations
// that change the line rate need it: only a serial port has a rate of its own.
int PortKindOf(PortHandle handle);

// Converters that echo what the tool sends: the echo of every write is
// recognised and skipped before any reader sees the reply. Returns true
// exactly once per open port, the first time such an echo was skipped (so
// the user can be told once).
bool PortEchoNotice(PortHandle handle);

// true once the serial device behind the port has gone (hang-up, EIO,
// ENODEV: an adapter unplugged, a converter restarted). The port then
// receives nothing; close it and open it again when the device is back.
bool PortLost(PortHandle handle);

// true when the serial driver agreed to pass received bytes at once (low
// latency); false when it does not support that (a pty, many UARTs) or the
// port is not a serial one.
bool PortLowLatency(PortHandle handle);

// The local TCP port a TCPS_ port listens on (useful with "TCPS_0", where the
// system picks one); 0 for any other kind of port.
uint16_t PortTcpLocalPort(PortHandle handle);

// The other end of a TCP connection: IPv4 address in network byte order,
// port in host byte order.
struct PortPeer {
    uint32_t addr;
    uint16_t port;
};
// "a.b.c.d:port" into out (n bytes, at least 22 for every peer).
void PortPeerText(const PortPeer& peer, char* out, int n);
// A TCPS_ port: runs one service step (a client waiting is accepted), then
// hands out the oldest client accepted since the last call. 1 with *peer
// set, 0 when no client connected since, PORT_ERR_ARG for handle 0 or a
// port of another kind. Clients are accepted during every I/O call too;
// they wait here (the last TCP_CLIENT_SLOTS of them) until asked for, so
// whoever watches the port can name every converter that connected.
int PortNextClient(PortHandle handle, PortPeer* peer);
// The number of clients a TCPS_ port has now (after one service step); 0
// for a port of another kind.
int PortClientCount(PortHandle handle);
// A TCPC_ port: runs one service step (starting or finishing the connect),
// then 1 once the connection is up, 0 while the first connect is under way,
// PORT_ERR_OS with *os_error the system's reason when the last connect
// attempt failed (ECONNREFUSED, EHOSTUNREACH, ...; later steps go on
// trying), PORT_ERR_ARG for handle 0 or a port of another kind.
int PortTcpConnected(PortHandle handle, int* os_error = nullptr);

// An observer of every byte that passes the port layer's interface, for a
// decoded trace of the line: bytes handed to PortWrite (before they are
// sent), bytes delivered to a reader by PortRead, PortReadTimeout or
// PortReadByte, and bytes a PortPurge dropped unread. The tap runs on the
// caller's thread inside the call; nullptr switches it off (the default).
enum PortTapDirection : int { PORT_TAP_TX = 0, PORT_TAP_RX = 1, PORT_TAP_PURGED = 2 };
using PortTap = void (*)(void* ctx, PortHandle handle, int direction, const uint8_t* data, int n);
void PortSetTap(PortTap tap, void* ctx);

// Test seams: the directory PortEnumerate reads the serial devices from
// (default "/sys/class/tty") and the directory of stable adapter names
// (default "/dev/serial/by-id"). nullptr restores the default.
void PortSetSysfsRoot(const char* path);
void PortSetByIdDir(const char* path);

// Test seam: puts n bytes into the receive ring of a STUB port as if they
// had arrived on the line, so a test or fuzzer can play the controller's side
// without a transport. Returns how many fit; 0 for any other kind of port.
int PortFeed(PortHandle handle, const void* data, int n);
