// The controller model's dispatch: which area answers which request kind.
#include "simulator/model.h"

#include <cstdio>

#include "protocol/frame.h"

namespace zsim {

namespace {

// The command areas. A new area adds one line here.
const Area* const AREAS[] = {
    &AREA_IDENTIFY, &AREA_MEMORY, &AREA_PASSWORDS, &AREA_SERVICE, &AREA_SHORT, &AREA_BOOT, &AREA_PUMP,
    &AREA_METERS, &AREA_DIAGNOSTICS,
};

// The handler of every request kind, from the areas' lists.
struct Dispatch {
    // Indexed by request kind and value-initialized to null, so a kind that no area lists has no
    // handler.
    CommandHandler handler[K_COUNT] = {};
    Dispatch() {
        for (const Area* a : AREAS)
            for (size_t i = 0; i < a->command_count; ++i) {
                const Command& c = a->commands[i];
                // Kinds outside 0..K_COUNT-1 are skipped, and when two areas list the same kind,
                // the area earlier in AREAS keeps it.
                if (c.kind >= 0 && c.kind < K_COUNT && handler[c.kind] == nullptr) handler[c.kind] = c.handle;
            }
    }
};

const Dispatch& dispatch() {
    // Built once, on the first call, and shared by every ControllerModel.
    static const Dispatch d;
    return d;
}

}  // namespace

Reply status_reply(uint8_t status) {
    Reply r;
    r.bytes.push_back(status);
    return r;
}

uint8_t write_refusal(const Controller& c) {
    if (!c.config_key_on) return ERR_CONFIG_KEY;
    // The key is checked first, so with the key off ERR_CONFIG_KEY is returned even when logged
    // out. A negative admin_password skips the login check. Logged out, a lock of 0x0F (low three
    // bits all set) gives ERR_ENTRY_LOCKED and 0x03 gives ERR_WRONG_PASSWORD.
    if (c.admin_password >= 0 && !c.logged_in)
        return (c.password_lock() & 0x07) == 0x07 ? ERR_ENTRY_LOCKED : ERR_WRONG_PASSWORD;
    return 0;
}

const Register* find_register(int area, uint32_t address) {
    // Returns the first match in AREAS order.
    for (const Area* a : AREAS)
        for (size_t i = 0; i < a->register_count; ++i)
            if (a->registers[i].area == area && a->registers[i].address == address) return &a->registers[i];
    return nullptr;
}

ControllerModel::ControllerModel(std::vector<Controller> controllers) : ctrls_(std::move(controllers)) {}

Controller* ControllerModel::find(uint8_t addr, uint8_t* as) {
    // ADDR_ANY takes the first controller, which then answers with its side-A address.
    if (addr == ADDR_ANY) {
        if (ctrls_.empty()) return nullptr;
        *as = ctrls_[0].addr_a();
        return &ctrls_[0];
    }
    for (Controller& c : ctrls_) {
        if (c.addr_a() == addr || c.addr_b() == addr) {
            *as = addr;
            return &c;
        }
    }
    return nullptr;
}

Reply ControllerModel::answer(const uint8_t* frame, size_t len, int* kind, std::string* meaning) {
    // The address comes from frame[1] and the command from frame[2], so the frame must hold at
    // least three bytes.
    Request rq{frame, len, frame[1], frame[1], frame[2], frame_kind(frame[2])};
    *kind = rq.kind;
    char b[96];
    std::snprintf(b, sizeof b, "%s addr=%d", kind_name(rq.kind), rq.address);
    *meaning = b;
    Reply r;
    // Silence is the default, so both early returns below send nothing.
    r.none = true;
    Controller* c = find(rq.address, &rq.as);
    if (c == nullptr) {
        *meaning += " (no controller at this address)";
        return r;
    }
    const CommandHandler h = dispatch().handler[rq.kind];
    if (h == nullptr) {
        std::snprintf(b, sizeof b, "%s 0x%02X addr=%d (not simulated, no reply)",
                      rq.kind == K_OTHER ? "short command" : kind_name(rq.kind), rq.cmd, rq.address);
        *meaning = b;
        return r;
    }
    return h(*c, rq, meaning);
}

}  // namespace zsim
