// The controller model: it turns one complete, checked request frame into
// the reply of the controller addressed, with no I/O and no clock of its own
// (only the controller's calendar clock follows the host's), so it can be
// tested without a line.
//
// Requests are answered by command areas, one source file each
// (area_*.cpp). An area lists the request kinds it answers and, for memory
// writes, the area-2 registers (or special addresses) whose writes are
// commands rather than plain memory. To add an area: write area_<name>.cpp
// defining an Area, declare it in model.h and add it to AREAS in model.cpp;
// give it the frame shape of its requests in frames.cpp if they are new.
#pragma once
#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

#include "simulator/controller.h"
#include "simulator/frames.h"

namespace zsim {

// What a handled request answers.
struct Reply {
    std::vector<uint8_t> bytes;
    int check_pos = -1;  // index of the byte a "wrong check" fault damages (-1: the last)
    bool none = false;   // the controller stays silent
    int delay_ms = 0;    // the controller works this long before it answers
    int line_baud = 0;   // > 0: the controller's line runs at this rate from now on
};

// One complete request frame whose checks all matched.
struct Request {
    const uint8_t* frame;
    size_t length;
    uint8_t address;  // as sent
    uint8_t as;       // the address the controller answers with
    uint8_t cmd;
    int kind;
};

// Answers a request; sets *meaning to the trace text (it starts as
// "<kind> addr=<address>").
using CommandHandler = Reply (*)(Controller& c, const Request& rq, std::string* meaning);

struct Command {
    int kind;
    CommandHandler handle;
};

// A memory write to a register or special address. The handler returns the
// status byte, or -1 when it does not take a write of this length (the write
// is then treated as one to an unknown register). A null handler stores the
// bytes as plain memory. Protected writes are refused unless the controller
// allows them (configuration key, admin login) before the handler runs.
using RegisterHandler = int (*)(Controller& c, const uint8_t* data, int count, std::string* note);

// A memory read of a register whose bytes are not plain memory: appends
// count bytes to out and returns true, or returns false when it does not take
// a read of this length (plain memory is read then).
using RegisterReader = bool (*)(const Controller& c, int count, std::vector<uint8_t>* out);

struct Register {
    int area;
    uint32_t address;
    bool protected_write;
    RegisterHandler write;
    RegisterReader read = nullptr;
};

struct Area {
    const char* name;
    const Command* commands;
    size_t command_count;
    const Register* registers;
    size_t register_count;
};

// The areas (area_*.cpp).
extern const Area AREA_IDENTIFY;   // identify, text identifier
extern const Area AREA_MEMORY;     // memory read and write, settings blocks, restart
extern const Area AREA_PASSWORDS;  // login, password registers, last error
extern const Area AREA_SERVICE;    // controller clear, wrong-clear counters, mode byte
extern const Area AREA_SHORT;      // set address, set baud rate, clock
extern const Area AREA_BOOT;       // boot loader enter and leave
extern const Area AREA_PUMP;       // status requests, filling commands, prices
extern const Area AREA_METERS;     // meter phases and types blocks
extern const Area AREA_DIAGNOSTICS;  // counter arrays, display mode, SIP line

// Helpers shared by the areas.
Reply status_reply(uint8_t status);
// 0 when a protected write may go ahead, else the last error of its refusal.
uint8_t write_refusal(const Controller& c);
// The register entry for a memory write at (area, address), or nullptr.
const Register* find_register(int area, uint32_t address);

class ControllerModel {
public:
    explicit ControllerModel(std::vector<Controller> controllers = {});

    // Answers one complete request frame whose checks matched. kind is set for
    // the counters, meaning for the trace.
    Reply answer(const uint8_t* frame, size_t len, int* kind, std::string* meaning);

    int count() const { return int(ctrls_.size()); }
    Controller* controller(int i) { return i >= 0 && i < count() ? &ctrls_[size_t(i)] : nullptr; }
    const Controller* controller(int i) const { return i >= 0 && i < count() ? &ctrls_[size_t(i)] : nullptr; }
    // The controller answering at addr, and the address it answers with.
    Controller* find(uint8_t addr, uint8_t* as);

private:
    std::vector<Controller> ctrls_;
};

}  // namespace zsim
