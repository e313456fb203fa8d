/*
 * Maps a last-error reason code to the translated text the window shows when a login is refused.
 */
#include "core/passwords.h"

#include "core/catalog.h"

const char* login_refusal_text(int code) {
    switch (code) {
        case LAST_ERR_CONFIG_KEY: return tr("Turn the configuration key on");
        case LAST_ERR_WRONG_PW: return tr("Wrong password");
        case LAST_ERR_LOCKED: return tr("Password entry locked");
        default: return tr("Write error");
    }
}
