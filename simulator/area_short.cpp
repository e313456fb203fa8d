// Short commands with a data byte or a body: set address (0x20), set baud
// rate (0x30) and the clock (0x60 read, 0x61 write, 0x62 adjust). The clock
// is kept as an offset from the host's clock.
#include <ctime>

#include "protocol/frame.h"
#include "simulator/model.h"

namespace zsim {

namespace {

Reply set_address(Controller& c, const Request& rq, std::string* meaning) {
    const uint8_t na = rq.frame[4];
    if (na == 0 || na >= ADDR_ANY) return status_reply(0xFF);
    // The side addressed moves; the other keeps its address.
    c.area0[MAIN_BLOCK + (rq.as == c.addr_b() && rq.as != c.addr_a() ? 4 : 3)] = na;
    c.answer_a = c.answer_b = -1;
    *meaning += " -> " + std::to_string(na);
    return status_reply(0x00);
}

Reply set_baud(Controller& c, const Request& rq, std::string* meaning) {
    if (rq.frame[4] > 4) return status_reply(0xFE);
    c.baud_code = rq.frame[4];
    *meaning += " code " + std::to_string(rq.frame[4]);
    return status_reply(0x00);
}

Reply read_clock(Controller& c, const Request&, std::string*) {
    time_t t = time(nullptr) + time_t(c.clock_offset_s);
    struct tm tm;
    gmtime_r(&t, &tm);
    Reply r;
    r.bytes = {ToBcd(uint8_t(tm.tm_sec % 60)), ToBcd(uint8_t(tm.tm_min)),      ToBcd(uint8_t(tm.tm_hour)),
               uint8_t(tm.tm_wday == 0 ? 7 : tm.tm_wday), ToBcd(uint8_t(tm.tm_mday)),
               ToBcd(uint8_t(tm.tm_mon + 1)), ToBcd(uint8_t(tm.tm_year % 100)), 0};
    r.bytes[7] = Check8(r.bytes.data(), 7);
    r.check_pos = 7;
    return r;
}

Reply write_clock(Controller& c, const Request& rq, std::string*) {
    const uint8_t* body = &rq.frame[4];
    struct tm tm = {};
    tm.tm_sec = FromBcd(body[0]);
    tm.tm_min = FromBcd(body[1]);
    tm.tm_hour = FromBcd(body[2]);
    tm.tm_mday = FromBcd(body[4]);
    tm.tm_mon = FromBcd(body[5]) - 1;
    tm.tm_year = FromBcd(body[6]) + 100;
    c.clock_offset_s = (long long)timegm(&tm) - (long long)time(nullptr);
    return status_reply(0x00);
}

Reply adjust_clock(Controller& c, const Request& rq, std::string* meaning) {
    const bool minus = rq.frame[4] == 0xFF;
    const int v = FromBcd(rq.frame[5]);
    c.clock_offset_s += minus ? -v : v;
    *meaning += " by " + std::string(minus ? "-" : "+") + std::to_string(v);
    return status_reply(0x00);
}

const Command COMMANDS[] = {
    {K_SET_ADDRESS, set_address}, {K_SET_BAUD, set_baud},         {K_READ_CLOCK, read_clock},
    {K_WRITE_CLOCK, write_clock}, {K_ADJUST_CLOCK, adjust_clock},
};

}  // namespace

const Area AREA_SHORT = {"short", COMMANDS, std::size(COMMANDS), nullptr, 0};

}  // namespace zsim
