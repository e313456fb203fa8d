// The boot loader: enter (0xFA) and leave (0xF1). While in the boot loader
// the controller answers the text identifier with its boot text.
#include "simulator/model.h"

namespace zsim {

namespace {

Reply enter_or_leave(Controller& c, const Request& rq, std::string* meaning) {
    c.boot_loader = rq.cmd == 0xFA;
    *meaning += c.boot_loader ? " enter boot loader" : " leave boot loader";
    return status_reply(0x00);
}

const Command COMMANDS[] = {
    {K_BOOT, enter_or_leave},
};

}  // namespace

const Area AREA_BOOT = {"boot", COMMANDS, std::size(COMMANDS), nullptr, 0};

}  // namespace zsim
