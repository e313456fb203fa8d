// read-image and write-image: settings images between controllers and files,
// in exactly the window program's file format (core/settings_image).
#include <cstring>
#include <string>

#include "cli/cli.h"
#include "cli/commands.h"
#include "cli/prompt.h"
#include "core/passwords.h"
#include "core/records.h"
#include "core/settings_image.h"

std::function<void(int address)> cli_after_write_hook;

namespace {

const char* image_read_error(int r) {
    switch (r) {
        case IMAGE_OPEN_FAILED: return "cannot be opened";
        case IMAGE_NOT_JSON: return "is not JSON";
        case IMAGE_NO_OBJECTS: return "lacks \"main_setts\" or \"mass_setts\"";
        case IMAGE_BAD_VALUE: return "holds a value that does not fit its field";
        default: return "cannot be read";
    }
}

// Both settings blocks the image is made of, read whole; only a complete
// pair is worth anything (an image of half-read settings would be a lie).
int read_settings_pair(Session& s, uint8_t address, MainSettings* m, ExtraSettings* e) {
    int r = read_block(s.dev, BLOCK_MAIN, m);
    if (r == RES_OK) r = read_block(s.dev, BLOCK_EXTRA, e);
    if (r != RES_OK) s.error("address %u: the settings could not be read (result %d)", address, r);
    return exit_code_of(r);
}

struct FieldDiff {
    const char* group;
    const char* name;
    uint32_t from;
    uint32_t to;
};

void diff_keys(const char* group, const SettingsKey* keys, int n, const void* a, const void* b,
               std::vector<FieldDiff>* out) {
    for (int i = 0; i < n; ++i) {
        const uint32_t x = key_get(a, keys[i]), y = key_get(b, keys[i]);
        if (x != y) out->push_back({group, keys[i].name, x, y});
    }
}

std::vector<FieldDiff> diff_image(const MainSettings& m0, const ExtraSettings& e0,
                                  const MainSettings& m1, const ExtraSettings& e1) {
    std::vector<FieldDiff> d;
    diff_keys("main_setts", MAIN_KEYS, MAIN_KEY_COUNT, &m0, &m1, &d);
    diff_keys("mass_setts", MASS_KEYS, MASS_KEY_COUNT, &e0, &e1, &d);
    return d;
}

// Explains a refused write with the controller's last error.
int refused(Session& s, uint8_t address, const char* what, int res) {
    if (res == RES_TIMEOUT || res == RES_BAD_CHECK) {
        s.error("address %u: %s: no answer (result %d)", address, what, res);
        return CLI_NO_ANSWER;
    }
    const int code = query_last_error_at(s.port, address);
    s.error("address %u: %s refused: %s (last error 0x%02X)", address, what, login_refusal_text(code),
            code);
    return CLI_REFUSED;
}

struct PasswordSource {
    bool known = false;
    int32_t value = 0;
};

// Logs in when the controller has an admin password: with --password, else
// with one typed (once per run) on the terminal, never echoed.
int admin_login(Session& s, uint8_t address, PasswordSource* pw) {
    uint8_t state[2] = {};
    const int r = read_block(s.dev, BLOCK_PASSWORD_STATE, state);
    if (r != RES_OK) {
        s.error("address %u: the password state could not be read (result %d)", address, r);
        return exit_code_of(r);
    }
    if (!admin_password_set(state[0])) return CLI_OK;
    bool typed = false;
    if (!pw->known) {
        char prompt[80];
        snprintf(prompt, sizeof prompt, "Admin password of the controller at %u: ", address);
        const int p = prompt_password_on_tty(prompt, &pw->value);
        if (p < 0) {
            s.error("address %u: the controller needs its admin password: give --password or run on a terminal",
                    address);
            return CLI_BAD_INPUT;
        }
        if (p == 0) {
            s.error("the password is a number from 0 to 9999");
            return CLI_BAD_INPUT;
        }
        pw->known = true;
        typed = true;
    }
    const int w = write_password_register(s.dev, PW_REG_LOGIN, pw->value);
    if (w != RES_OK) {
        // A typed password that was refused is asked again at the next controller.
        if (typed) pw->known = false;
        return refused(s, address, "login", w);
    }
    return CLI_OK;
}

int write_one(Session& s, const Options& o, uint8_t address, PasswordSource* pw) {
    FILE* out = s.out;
    IdentifyInfo info;
    int code = identify_target(s, address, true, &info);
    if (code != CLI_OK) return code;
    address = info.ident.address;
    MainSettings m0 = {}, m1 = {};
    ExtraSettings e0 = {}, e1 = {};
    code = read_settings_pair(s, address, &m0, &e0);
    if (code != CLI_OK) return code;
    // The image goes over what the controller holds, so the fields it does
    // not carry (side addresses, baud codes, heater temperatures) stay.
    m1 = m0;
    e1 = e0;
    const int ir = read_settings_image(o.image.c_str(), m1, e1);
    if (ir != IMAGE_READ_OK) {
        s.error("the image file %s %s", o.image.c_str(), image_read_error(ir));
        return CLI_BAD_INPUT;
    }
    const std::vector<FieldDiff> diff = diff_image(m0, e0, m1, e1);
    if (diff.empty()) {
        fprintf(out, "address %u: already holds the image, nothing to write\n", address);
        return CLI_OK;
    }
    fprintf(out, "address %u: %zu field%s differ%s:\n", address, diff.size(), diff.size() == 1 ? "" : "s",
            diff.size() == 1 ? "s" : "");
    for (const FieldDiff& d : diff) fprintf(out, "  %s.%s: %u -> %u\n", d.group, d.name, d.from, d.to);
    if (o.dry_run) return CLI_OK;

    code = admin_login(s, address, pw);
    if (code != CLI_OK) return code;
    // Extra block first, main block last, as the window program writes an
    // image: the main block is the one the controller restarts with.
    int r = write_block(s.dev, BLOCK_EXTRA, &e1);
    if (r != RES_OK) return refused(s, address, "write of the extra settings", r);
    r = write_block(s.dev, BLOCK_MAIN, &m1);
    if (r != RES_OK) return refused(s, address, "write of the main settings", r);
    if (cli_after_write_hook) cli_after_write_hook(address);

    MainSettings m2 = {};
    ExtraSettings e2 = {};
    code = read_settings_pair(s, address, &m2, &e2);
    if (code != CLI_OK) return code;
    const std::vector<FieldDiff> back = diff_image(m1, e1, m2, e2);
    if (!back.empty()) {
        for (const FieldDiff& d : back)
            s.error("address %u: field %s.%s did not arrive: wrote %u, read back %u", address, d.group,
                    d.name, d.from, d.to);
        return CLI_MISMATCH;
    }
    fprintf(out, "address %u: written and verified\n", address);
    if (!o.no_restart) {
        r = restart_device(s.dev);
        if (r != RES_OK) {
            s.error("address %u: the restart got no answer (result %d)", address, r);
            return CLI_NO_ANSWER;
        }
        fprintf(out, "address %u: restarted\n", address);
    }
    return CLI_OK;
}

}  // namespace

int cmd_read_image(const Options& o, FILE* out, FILE* err) {
    Session s(out, err, "read-image");
    if (o.output.empty()) {
        s.error("give --output FILE");
        return CLI_BAD_INPUT;
    }
    std::vector<uint8_t> addresses = o.addresses;
    if (addresses.empty()) addresses.push_back(1);
    if (addresses.size() > 1 && o.output.find("%a") == std::string::npos) {
        s.error("several addresses need %%a in the --output name");
        return CLI_BAD_INPUT;
    }
    int code = s.open(o);
    if (code != CLI_OK) return code;
    int worst = CLI_OK;
    for (uint8_t a : addresses) {
        IdentifyInfo info;
        code = identify_target(s, a, true, &info);
        MainSettings m = {};
        ExtraSettings e = {};
        if (code == CLI_OK) code = read_settings_pair(s, info.ident.address, &m, &e);
        if (code == CLI_OK) {
            const std::string name = output_name(o.output, info.ident.address);
            if (write_settings_image(name.c_str(), m, e) != IMAGE_WRITE_OK) {
                s.error("cannot write %s: %s", name.c_str(), strerror(errno));
                code = CLI_FAILURE;
            } else {
                fprintf(out, "address %u: image written to %s\n", info.ident.address, name.c_str());
            }
        }
        worst = worse(worst, code);
    }
    return worst;
}

int cmd_write_image(const Options& o, FILE* out, FILE* err) {
    Session s(out, err, "write-image");
    if (o.image.empty()) {
        s.error("give --image FILE");
        return CLI_BAD_INPUT;
    }
    // A file that is no image is refused before anything goes to the line.
    MainSettings m = {};
    ExtraSettings e = {};
    const int ir = read_settings_image(o.image.c_str(), m, e);
    if (ir != IMAGE_READ_OK) {
        s.error("the image file %s %s", o.image.c_str(), image_read_error(ir));
        return CLI_BAD_INPUT;
    }
    std::vector<uint8_t> addresses = o.addresses;
    if (addresses.empty()) addresses.push_back(1);
    int code = s.open(o);
    if (code != CLI_OK) return code;
    PasswordSource pw;
    pw.known = o.password_given;
    pw.value = o.password;
    int worst = CLI_OK;
    for (uint8_t a : addresses) worst = worse(worst, write_one(s, o, a, &pw));
    return worst;
}
