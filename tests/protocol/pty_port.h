// The tool's real port on a pty that the test holds the other end of.
// Apart from sim_link.h: <termios.h> defines names (ECHO) that tests using
// the simulator's fault names must not see.
#pragma once
#include <gtest/gtest.h>
#include <pty.h>
#include <termios.h>

#include "port/port.h"
#include "tests/protocol/sim_link.h"

// A fresh pty whose far end neither echoes nor translates, and the tool's
// port open on it: the test talks to the port through master.
inline ::testing::AssertionResult open_port_on_pty(int* master, int* slave, PortHandle* port) {
    start_clock_and_ports();
    char name[128];
    if (openpty(master, slave, name, nullptr, nullptr) != 0) return ::testing::AssertionFailure() << "no pty";
    termios t;
    tcgetattr(*slave, &t);
    cfmakeraw(&t);
    tcsetattr(*slave, TCSANOW, &t);
    if (PortOpen(port, name) != 0) return ::testing::AssertionFailure() << "PortOpen " << name;
    return ::testing::AssertionSuccess();
}
