// Memory read (area | 0x48) and write (area | 0x40) of areas 0 and 2, the
// settings blocks they carry, and the restart byte 0x55 at 0x88FFFF.
//
// A write goes to the register entry of its address when an area lists one
// (passwords, service registers, restart), otherwise to plain memory. A main
// block write that moves the side addresses takes effect at the next restart.
#include <algorithm>
#include <cstdio>

#include "protocol/frame.h"
#include "simulator/model.h"

namespace zsim {

namespace {

Reply mem_read(Controller& c, const Request& rq, std::string* meaning) {
    const uint8_t* f = rq.frame;
    const int area = f[2] & 0x07;
    const uint32_t address = GetMemAddress(&f[6]);
    const int count = f[10];
    const int mode = f[4] & 3;
    const std::vector<uint8_t>* mem = c.area(area);
    Reply r;
    const Register* reg = find_register(area, address);
    if (!(reg && reg->read && reg->read(c, count, &r.bytes))) {
        r.bytes.clear();
        for (int i = 0; i < count; ++i) {
            const uint32_t a = address + uint32_t(i);
            r.bytes.push_back(mem && a < mem->size() ? (*mem)[a] : 0);
        }
    }
    if (mode == 1) {
        r.check_pos = int(r.bytes.size());
        r.bytes.push_back(Check8(r.bytes.data(), size_t(count)));
    } else if (mode == 2) {
        r.check_pos = int(r.bytes.size());
        const uint32_t crc = Crc32Words(0xFFFFFFFFu, r.bytes.data(), size_t(count));
        for (int i = 0; i < 4; ++i) r.bytes.push_back(uint8_t(crc >> (8 * i)));
    }
    r.bytes.push_back(Check8(r.bytes.data(), r.bytes.size()));  // the final, unexamined byte
    char b[112];
    std::snprintf(b, sizeof b, "addr=%d read area %d at 0x%06X, %d bytes, check mode %d", rq.address, area,
                  address, count, mode);
    *meaning = b;
    return r;
}

// Stores a write the controller accepted in plain memory. Returns the status.
uint8_t store(Controller& c, int area, uint32_t address, const uint8_t* data, int count, std::string* note) {
    std::vector<uint8_t>* mem = c.area(area);
    if (mem == nullptr || address + uint32_t(count) > mem->size()) {
        *note = "outside memory";
        return 0xFE;
    }
    const uint8_t old_a = c.addr_a(), old_b = c.addr_b();
    std::copy(data, data + count, mem->begin() + address);
    if (c.side_a() != old_a || c.side_b() != old_b) {
        c.answer_a = old_a;
        c.answer_b = old_b;
        *note = "will answer at " + std::to_string(c.side_a()) + " and " + std::to_string(c.side_b()) +
                " after a restart";
    } else {
        c.answer_a = c.answer_b = -1;
    }
    return 0x00;
}

uint8_t apply_write(Controller& c, int area, uint32_t address, const uint8_t* data, int count, std::string* note) {
    const Register* reg = find_register(area, address);
    const bool guarded = reg ? reg->protected_write : area == 0;
    if (guarded) {
        if (uint8_t err = write_refusal(c)) {
            c.last_error = err;
            *note = err == ERR_CONFIG_KEY ? "refused: configuration key off" : "refused: not logged in";
            return 0xFF;
        }
    }
    if (reg && reg->write) {
        const int st = reg->write(c, data, count, note);
        if (st >= 0) return uint8_t(st);
    }
    if (area == 2 && address < 0x10 && !(reg && !reg->write)) {
        *note = "unknown register";
        return 0xFE;
    }
    return store(c, area, address, data, count, note);
}

// A controller that keeps some bytes whatever is written over them answers
// the write as taken and puts them back.
void restore_kept(Controller& c) {
    for (const MemPatch& p : c.kept)
        if (std::vector<uint8_t>* mem = c.area(p.area))
            for (size_t i = 0; i < p.bytes.size() && p.address + i < mem->size(); ++i)
                (*mem)[p.address + i] = p.bytes[i];
}

Reply mem_write(Controller& c, const Request& rq, std::string* meaning) {
    const uint8_t* f = rq.frame;
    const int area = f[2] & 0x07;
    const uint32_t address = GetMemAddress(&f[6]);
    const int count = f[10];
    uint8_t data[256];
    if (count > 0) data[0] = f[9];
    if (count > 1) std::copy(&f[12], &f[12] + (count - 1), &data[1]);
    std::string note;
    const uint8_t st = count == 0 ? 0x00 : apply_write(c, area, address, data, count, &note);
    if (st == 0x00) restore_kept(c);
    char b[112];
    std::snprintf(b, sizeof b, "addr=%d write area %d at 0x%06X, %d bytes -> %s", rq.address, area, address, count,
                  st == 0 ? "ok" : st == 0xFF ? "refused" : "unsupported");
    *meaning = b + (note.empty() ? "" : " (" + note + ")");
    Reply r;
    if (count == 1) r.bytes.push_back(data[0]);  // count 1: two bytes, the first not examined
    r.bytes.push_back(st);
    return r;
}

int restart(Controller& c, const uint8_t* data, int count, std::string* note) {
    if (count == 1 && data[0] == 0x55) {
        ++c.restarts;
        c.logged_in = false;
        c.answer_a = c.answer_b = -1;
        *note = "restart";
        return 0x00;
    }
    *note = "bad restart request";
    return 0xFE;
}

const Command COMMANDS[] = {
    {K_MEM_READ, mem_read},
    {K_MEM_WRITE, mem_write},
};

const Register REGISTERS[] = {
    {0, RESTART_ADDR, false, restart},
};

}  // namespace

const Area AREA_MEMORY = {"memory", COMMANDS, std::size(COMMANDS), REGISTERS, std::size(REGISTERS)};

}  // namespace zsim
