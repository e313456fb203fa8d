// Identification of the controller at an address and the buttons built on
// it ("Get identifier", "Broadcast search", "Search pumps..", "Restart"),
// and the pump address itself.
//
// identify_controller forgets the previous controller first -- its main
// settings copy, password state, cached admin password -- then runs
// Identify, accepts only the supported device types, adopts the answering
// address after a broadcast, reads the text identifier, derives boot_mode
// from it and logs it converted from code page 866 to UTF-8.
#pragma once
#include <cstdint>

#include "core/codepage.h"
#include "core/identification.h"
#include "protocol/zove_device.h"
#include "workflow/callbacks.h"
#include "workflow/session.h"

namespace workflow {

// "Search pumps.." asks these addresses in turn.
constexpr int SEARCH_FIRST = 1;
constexpr int SEARCH_LAST = 32;

enum IdentifyOutcome {
    IDENT_OK = 1,
    IDENT_NO_CONNECTION = 0,    // no reply, time-out, bad check value
    IDENT_UNSUPPORTED = -1,     // answered with another device type
    IDENT_NO_TEXT = -2,         // identified, but the text identifier did not come
};

struct IdentifyInfo {
    DeviceIdent ident = {0, 0, 0};  // valid unless IDENT_NO_CONNECTION
    int result = RES_PENDING;       // of the last request made
    int boot_mode = 0;              // valid with IDENT_OK and read_text
    char text[TEXT_ID_SIZE] = {};   // code page 866, as received
    char text_utf8[TEXT_ID_UTF8_SIZE] = {};
};

// Reads the text identifier of the device dev is addressed to: RES_OK with
// text (code page 866, TEXT_ID_SIZE bytes, terminated) and, when given, its
// UTF-8 form (TEXT_ID_UTF8_SIZE bytes). Unlike Identify it leaves an admin
// login standing.
int read_text_identifier(ZOVEDevice& dev, char* text, char* text_utf8 = nullptr);

// Runs Identify at address (ADDR_ANY: whoever answers) and, when read_text
// is set and the type is supported, the text identifier. Touches nothing of
// a session: the scan of vantorix_cli and the extended firmware update use
// it as it is.
IdentifyOutcome identify_device(ZOVEDevice& dev, uint8_t address, int read_text, IdentifyInfo* info);

// The pump address from now on: its low 8 bits.
void set_pump_address(Session& s, const Callbacks& cb, int address);

// Forgets what was known about the controller (every identification, a
// closed port): the main settings copy and the password state.
void forget_controller(Session& s, const Callbacks& cb);

// Identifies the controller at address; quiet suppresses every log line and
// stops after the identify command. true when a supported controller
// answered (and, when not quiet, its text identifier was read).
bool identify_controller(Session& s, const Callbacks& cb, uint8_t address, bool quiet);
// Identifies (logging) and, unless the controller runs its boot loader,
// reads its settings. Returns identify_controller's answer.
bool identify_and_read(Session& s, const Callbacks& cb, uint8_t address);
// "Get identifier" and "Broadcast search".
void get_identifier(Session& s, const Callbacks& cb);
void broadcast_search(Session& s, const Callbacks& cb);
// "Search pumps..": addresses 1 to 32, one line each, a pass after every
// probe, then the summary ("Pumps found: 1, 3" or "No pump found") and the
// pump identified and read again at its address, which stays.
void search_pumps(Session& s, const Callbacks& cb);

// The restart command (core/identification.h): the controller takes its
// settings anew as it starts.
int restart_device(ZOVEDevice& dev);
// "Restart": the pump restarted, "Reset result=%d" logged.
int restart_controller(Session& s, const Callbacks& cb);

}  // namespace workflow
