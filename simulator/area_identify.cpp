// Identify (0x21) and the text identifier (0x00 '1'). Identify also ends an
// admin login, as on a real board.
#include <cstdio>

#include "protocol/frame.h"
#include "simulator/model.h"

namespace zsim {

namespace {

Reply identify(Controller& c, const Request& rq, std::string* meaning) {
    c.logged_in = false;
    Reply r;
    r.bytes = {rq.as, c.type, c.extra, 0};
    r.bytes[3] = Check8(r.bytes.data(), 3);
    r.check_pos = 3;
    char b[96];
    std::snprintf(b, sizeof b, "identify addr=%d: answers as %d, type 0x%02X", rq.address, rq.as, c.type);
    *meaning = b;
    return r;
}

Reply text_id(Controller& c, const Request&, std::string* meaning) {
    const std::string& t = c.boot_loader ? c.boot_text : c.text_id;
    Reply r;
    r.bytes.assign(t.begin(), t.end());
    if (c.text_terminator >= 0) r.bytes.push_back(uint8_t(c.text_terminator));
    if (c.boot_loader) *meaning += " (boot loader)";
    return r;
}

const Command COMMANDS[] = {
    {K_IDENTIFY, identify},
    {K_TEXT_ID, text_id},
};

}  // namespace

const Area AREA_IDENTIFY = {"identify", COMMANDS, std::size(COMMANDS), nullptr, 0};

}  // namespace zsim
