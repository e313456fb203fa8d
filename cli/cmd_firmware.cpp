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
#include "core/firmware_download.h"
#include "protocol/run.h"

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
    Display(Session& s, uint8_t address) : s_(s), address_(address), tty_(isatty(fileno(s.out)) == 1) {}
    ~Display() { end_bar(); }

    // The download's lines without the blank lines the log pane gets.
    void message(FirmwareMessageKind kind, const char* text) {
        std::string t = text;
        while (!t.empty() && t.front() == '\n') t.erase(0, 1);
        while (!t.empty() && t.back() == '\n') t.pop_back();
        if (t.empty()) return;
        end_bar();
        if (kind == FW_ALERT) s_.error("address %u: %s", address_, t.c_str());
        else fprintf(s_.out, "%s\n", t.c_str());
        fflush(s_.out);
    }

    void acknowledged(uint32_t done, uint32_t total) {
        if (total == 0) return;
        if (tty_) {
            constexpr uint32_t WIDTH = 40;
            const uint32_t filled = uint32_t(uint64_t(done) * WIDTH / total);
            fprintf(s_.out, "\r[%s%s] %3u%%  block %u of %u", std::string(filled, '#').c_str(),
                    std::string(WIDTH - filled, '.').c_str(), unsigned(uint64_t(done) * 100 / total),
                    unsigned(done), unsigned(total));
            bar_open_ = true;
            if (done == total) end_bar();
        } else {
            // A line every tenth of the image (and the last block), not
            // one per block: a log file of a long download stays readable.
            const uint32_t tenth = uint32_t(uint64_t(done) * 10 / total);
            if (tenth == last_tenth_ && done != total) return;
            last_tenth_ = tenth;
            fprintf(s_.out, "block %u of %u\n", unsigned(done), unsigned(total));
        }
        fflush(s_.out);
    }

private:
    void end_bar() {
        if (!bar_open_) return;
        fputc('\n', s_.out);
        bar_open_ = false;
    }

    Session& s_;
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
int check_device(Session& s, uint8_t address, const std::string& path, bool any_name) {
    DeviceIdent ident = {0, 0, 0};
    const int r = run_to_completion(s.dev, [&] { return s.dev.Identify(&ident, address); });
    if (r != RES_OK) {
        s.error("address %u: no answer (result %d)", address, r);
        return exit_code_of(r);
    }
    if (!FirmwareDeviceType(ident.type)) {
        s.error("address %u: unsupported device type %s", address, device_type_name(ident.type).c_str());
        return CLI_REFUSED;
    }
    std::string pattern;
    if (!any_name && !name_fits(ident.type, path, &pattern)) {
        s.error("address %u: %s is not named as the firmware of device type %s (%s); --any-name sends it anyway",
                address, path.c_str(), device_type_name(ident.type).c_str(), pattern.c_str());
        return CLI_BAD_INPUT;
    }
    char text[TEXT_ID_SIZE + 127] = {};  // ReadTextId may fill 129 and more
    if (run_to_completion(s.dev, [&] { return s.dev.ReadTextId(text); }) == RES_OK) {
        text[TEXT_ID_SIZE - 1] = 0;
        char utf8[TEXT_ID_UTF8_SIZE];
        cp866_to_utf8(text, utf8, sizeof utf8);
        fprintf(s.out, "address %u: %s %s\n", address, device_type_name(ident.type).c_str(), utf8);
    }
    return CLI_OK;
}

int download_to(Session& s, uint8_t address, const std::string& path) {
    FirmwareFile file(path.c_str());
    if (!file.is_open()) {
        s.error("cannot open the image file %s", path.c_str());
        return CLI_FAILURE;
    }
    FirmwareTarget target;
    target.port = s.port;
    target.address = address;
    target.line = s.line;
    target.max_baud = s.line.max_baud_rate;
    target.current_baud = s.line.baud_rate;
    Display show(s, address);
    FirmwareCallbacks cb;
    cb.message = [&show](FirmwareMessageKind kind, const char* text) { show.message(kind, text); };
    cb.acknowledged = [&show](uint32_t done, uint32_t total) { show.acknowledged(done, total); };
    const FirmwareResult r = download_firmware(target, file, cb);
    if (r == FW_NOT_LEFT) s.error("address %u: the device stays in its boot loader", address);
    return firmware_exit_code(r);
}

}  // namespace

int cmd_firmware(const Options& o, FILE* out, FILE* err) {
    Session s(out, err, "firmware");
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
            s.error("cannot open the image file %s (it must be a readable regular file)", path.c_str());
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
        int c = check_device(s, a, path, o.any_name);
        if (c == CLI_OK) c = download_to(s, a, path);
        worst = worse(worst, c);
    }
    return worst;
}
