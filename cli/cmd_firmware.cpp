// firmware: the window program's firmware download, run from the command
// line. Like "Extended firmware update" it first identifies the device at the
// address (any device with firmware of its own: a controller or a peripheral
// device), then runs the same download, whose lines it prints; the progress
// is a bar redrawn in place on a terminal and a line every tenth otherwise.
#include <fnmatch.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "cli/cli.h"
#include "cli/commands.h"
#include "core/boot_frames.h"
#include "core/catalog.h"
#include "core/codepage.h"
#include "core/file_io.h"
#include "port/clock.h"
#include "workflow/firmware_download.h"

using namespace workflow;

namespace {

int firmware_exit_code(FirmwareResult r) {
    switch (r) {
        case FW_DONE: return CLI_OK;
        case FW_NO_CPU_INFO:
        case FW_CPU_BAD_CHECK:
        case FW_BOOT_NO_ANSWER:
        case FW_NO_ACK: return CLI_NO_ANSWER;
        case FW_EMPTY_IMAGE:
        case FW_IMAGE_TOO_LARGE: return CLI_BAD_INPUT;
        case FW_RAISE_FAILED:
        case FW_READ_ERROR: return CLI_FAILURE;
        case FW_BAD_PAGE_SIZE:
        case FW_BOOT_REFUSED:
        case FW_NOT_LEFT: return CLI_REFUSED;
    }
    return CLI_FAILURE;
}

// What the download shows, on the run's streams.
class Display {
public:
    Display(CliContext& s, uint8_t address) : s_(s), address_(address), tty_(isatty(fileno(s.out)) == 1) {}
    ~Display() { end_bar(); }

    // The download's lines without the blank lines the log pane gets: log
    // lines on out, verdicts on err.
    void message(bool alert, const char* text) {
        std::string t = text;
        while (!t.empty() && t.front() == '\n') t.erase(0, 1);
        while (!t.empty() && t.back() == '\n') t.pop_back();
        if (t.empty()) return;
        end_bar();
        if (alert) s_.error("address %u: %s", address_, t.c_str());
        else fprintf(s_.out, "%s\n", t.c_str());
        fflush(s_.out);
    }

    void acknowledged(uint32_t done, uint32_t total) {
        if (total == 0) return;
        if (tty_) {
            constexpr uint32_t WIDTH = 40;
            const uint32_t filled = uint32_t(uint64_t(done) * WIDTH / total);
            fputc('\r', s_.out);
            fprintf(s_.out, tr_format("[%s%s] %3u%%  block %u of %u"), std::string(filled, '#').c_str(),
                    std::string(WIDTH - filled, '.').c_str(), PercentDone(done, total),
                    unsigned(done), unsigned(total));
            bar_open_ = true;
            if (done == total) end_bar();
        } else {
            // A line every tenth of the image (and the last block), not
            // one per block: a log file of a long download stays readable.
            const uint32_t tenth = uint32_t(uint64_t(done) * 10 / total);
            if (tenth == last_tenth_ && done != total) return;
            last_tenth_ = tenth;
            fprintf(s_.out, tr_format("block %u of %u\n"), unsigned(done), unsigned(total));
        }
        fflush(s_.out);
    }

private:
    void end_bar() {
        if (!bar_open_) return;
        fputc('\n', s_.out);
        bar_open_ = false;
    }

    CliContext& s_;
    uint8_t address_;
    bool tty_;
    bool bar_open_ = false;
    uint32_t last_tenth_ = 0;
};

// The window offers only files whose name fits the device type's filter; a
// script gets the same guard, so that a slip of the file name does not send
// one board's image to another. *pattern gets the name pattern.
bool name_fits(uint8_t type, const std::string& path, std::string* pattern) {
    const char* filter = FirmwareFilter(type, true);
    const char* tab = filter ? strchr(filter, '\t') : nullptr;
    if (!tab) return true;
    *pattern = std::string(tab + 1, strcspn(tab + 1, "\n"));
    const size_t slash = path.rfind('/');
    const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    return fnmatch(pattern->c_str(), base.c_str(), 0) == 0;
}

// The device at address: it must answer, have firmware the tool can
// download, and the file's name must fit its type (unless --any-name). Its
// text identifier is shown when it comes.
int check_device(CliContext& s, uint8_t address, const std::string& path, bool any_name) {
    DeviceIdent ident = {0, 0, 0};
    const int r = identify_for_update(s.session, s.callbacks, address, &ident);
    if (r != RES_OK) {
        if (r == RES_UNSUPPORTED) {
            s.error("address %u: unsupported device type %s", address, device_type_name(ident.type).c_str());
            return CLI_REFUSED;
        }
        // A reply from another address is no answer from this one.
        s.error("address %u: no answer (result %d)", address, r);
        return CLI_NO_ANSWER;
    }
    std::string pattern;
    if (!any_name && !name_fits(ident.type, path, &pattern)) {
        s.error("address %u: %s is not named as the firmware of device type %s (%s); --any-name sends it anyway",
                address, path.c_str(), device_type_name(ident.type).c_str(), pattern.c_str());
        return CLI_BAD_INPUT;
    }
    char text[TEXT_ID_UTF8_SIZE];
    log_text_identifier(s.session, s.callbacks, address, text);
    if (text[0])
        fprintf(s.out, "address %u: %s %s\n", address, device_type_name(ident.type).c_str(),
                escape_controls(text).c_str());
    return CLI_OK;
}

int download_to(CliContext& s, uint8_t address, const std::string& path) {
    FirmwareFile file(path.c_str());
    if (!file.is_open()) {
        s.error("cannot read the image file %s: %s", path.c_str(),
                file_result_text(file.open_result(), file.os_error()).c_str());
        return CLI_FAILURE;
    }
    FirmwareTarget target;
    target.port = s.session.port();
    target.address = address;
    target.line = s.session.connection_settings;
    target.max_baud = target.line.max_baud_rate;
    target.current_baud = target.line.baud_rate;
    const uint32_t started = NowMs();
    FirmwareResult r;
    {
        Display show(s, address);
        Callbacks cb;
        cb.on_log = [&show](const char* text) { show.message(false, text); };
        cb.on_alert = [&show](const char* text) { show.message(true, text); };
        cb.on_progress = [&show](uint32_t done, uint32_t total, uint32_t, bool acknowledged) {
            if (acknowledged) show.acknowledged(done, total);
        };
        r = download_firmware(target, file, cb);
    }
    if (r == FW_NOT_LEFT) s.error("address %u: the device stays in its boot loader", address);
    // The last line: how long the line was busy, whatever the outcome.
    fprintf(s.out, tr_format("address %u: the download took %.1f s\n"), address, double(NowMs() - started) / 1000.0);
    fflush(s.out);
    return firmware_exit_code(r);
}

}  // namespace

int cmd_firmware(const Options& o, FILE* out, FILE* err) {
    CliContext s(out, err, "firmware");
    if (o.operands.size() > 1 || (!o.file.empty() && !o.operands.empty())) {
        s.error("give one firmware image file");
        return CLI_BAD_INPUT;
    }
    const std::string path = o.file.empty() ? (o.operands.empty() ? "" : o.operands[0]) : o.file;
    if (path.empty()) {
        s.error("give the firmware image file");
        return CLI_BAD_INPUT;
    }
    std::vector<uint8_t> addresses = o.addresses;
    if (addresses.empty()) addresses.push_back(1);
    for (uint8_t a : addresses) {
        if (a == ADDR_ANY) {
            // Boot commands to whoever answers could reach several devices.
            s.error("the firmware goes to one device at a time: give its address");
            return CLI_BAD_INPUT;
        }
    }
    // The file is checked before the line: what cannot be an image is never
    // announced to a device.
    {
        FirmwareFile file(path.c_str());
        if (!file.is_open()) {
            s.error("cannot read the image file %s: %s", path.c_str(),
                    file_result_text(file.open_result(), file.os_error()).c_str());
            return CLI_BAD_INPUT;
        }
        if (file.size() == 0) {
            s.error("%s", tr("The image file is empty."));
            return CLI_BAD_INPUT;
        }
    }
    int code = s.open(o);
    if (code != CLI_OK) return code;
    int worst = CLI_OK;
    for (uint8_t a : addresses) {
        s.note_clients();
        int c = check_device(s, a, path, o.any_name);
        if (c == CLI_OK) c = download_to(s, a, path);
        worst = worse(worst, c);
    }
    return s.finish(worst);
}
