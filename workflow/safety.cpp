/*
 * Asks confirmation questions that name the pump, and decides whether the program may quit.
 * quit_verdict checks in order for a firmware download, another operation and a filling on the
 * watched nozzle. It asks the controller for the last of these. quit_refusal_text turns a verdict
 * into the message shown.
 */
#include "workflow/safety.h"

#include <cstdio>
#include <string>

#include "core/catalog.h"
#include "core/status_reply.h"
#include "protocol/raw_request.h"
#include "workflow/monitor.h"

namespace workflow {

bool ask_with_second_line(const Callbacks& cb, const char* question, const char* second_line) {
    // A null part becomes empty, so the question always has two lines.
    const std::string text = std::string(question ? question : "") + "\n" + (second_line ? second_line : "");
    return cb.ask(text.c_str());
}

bool ask_about_pump(const Session& s, const Callbacks& cb, const char* question) {
    char line[64];
    snprintf(line, sizeof line, tr_format("Pump address %d"), int(s.pump_address()));
    return ask_with_second_line(cb, question, line);
}

QuitVerdict quit_verdict(Session& s) {
    if (s.firmware_download_running) return QUIT_DOWNLOAD_RUNS;
    if (operation_running(s)) return QUIT_OPERATION_RUNS;
    // Address 0 is what the side address holds before the "Load" tab ever
    // chose a side: no nozzle is watched.
    if (!s.port() || s.side_address == 0) return QUIT_ALLOWED;
    // OperationScope drains the monitor first, so its exchange and this request do not mix on the
    // port.
    OperationScope asking(s);  // the monitor's exchange in progress ends first
    uint8_t raw[STATUS_REPLY_LEN];
    StatusReply reply;
    // This is the monitor's own status request; no reply or a damaged one counts as allowed, so a
    // silent controller never blocks quitting.
    if (RawRequest(s.port(), s.side_address, uint8_t(CMD_STATUS | s.nozzle_number), nullptr, 0, raw,
                   STATUS_REPLY_LEN, STATUS_WAIT_MS) != RES_OK ||
        decode_status_reply(raw, &reply) != RES_OK)
        return QUIT_ALLOWED;
    return filling_active(reply.state) ? QUIT_FILLING_RUNS : QUIT_ALLOWED;
}

std::string quit_refusal_text(const Session& s, QuitVerdict v) {
    char text[512];
    switch (v) {
        // An empty text means no refusal to show.
        case QUIT_ALLOWED: return "";
        case QUIT_DOWNLOAD_RUNS:
            return tr("A firmware download is under way. Quitting now would leave the device in its boot "
                      "loader: wait until the download ends.");
        case QUIT_OPERATION_RUNS: return tr("An operation is under way: wait until it ends, then quit.");
        case QUIT_FILLING_RUNS:
            snprintf(text, sizeof text,
                     tr_format("A filling runs at address %d, nozzle %d: finish it on the \"Load\" tab, then quit."),
                     int(s.side_address), int(s.nozzle_number));
            return text;
    }
    // Reached only for a value outside the enum.
    return "";
}

}  // namespace workflow
