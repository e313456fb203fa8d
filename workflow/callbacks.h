// How a workflow reaches the user: a small struct of callbacks that the
// window and vantorix_cli each fill their own way. The window writes log
// lines to its log pane, alerts to its alert box, asks through its dialog
// seam and repaints on a pass; vantorix_cli prints its own lines from the
// outcomes the workflows return, answers questions from its options and
// never repaints. Any member may be empty: a missing question is answered
// "No", a missing password prompt or file chooser is a cancel.
//
// Every text handed out is translated already (the catalog of the run).
#pragma once
#include <cstdint>
#include <functional>
#include <string>

// What of the session a screen shows has changed (workflow/session.h).
enum SessionChange : int {
    CHANGE_PUMP_ADDRESS,    // connection_settings.pump_address
    CHANGE_MAIN_SETTINGS,   // main_read and main_valid (the settings tabs follow main_valid)
    CHANGE_PASSWORD_STATE,  // password_flags, password_lock
    CHANGE_MODE_BYTE,       // mode_byte and mode_byte_read (the "Imitator" light)
    CHANGE_EXTRA_SETTINGS,  // extra_settings and pressure_readings
    CHANGE_SIDES,           // side_records and meter_records
    CHANGE_PORT,            // a port was opened or closed
};

struct Callbacks {
    // A progress or result line (the log pane; a copy goes to stdout).
    std::function<void(const char* line)> on_log;
    // An identification begins: the log starts afresh.
    std::function<void()> on_clear_log;
    // A verdict that needs attention (the alert box).
    std::function<void(const char* text)> on_alert;
    // A yes/no question whose default answer is "No" (a key pressed out of
    // habit must not change a controller); true only for "Yes".
    std::function<bool(const char* question)> on_ask;
    // A masked password prompt; false when cancelled, else the text typed.
    std::function<bool(const char* prompt, std::string* typed)> on_password;
    // A file to read (save false) or to write (save true); filter is the
    // chooser's "description\tpattern\n". false when cancelled.
    std::function<bool(const char* title, const char* filter, bool save, std::string* path)> on_choose_file;
    // A moment for the screen to follow (long runs: the search, a download).
    std::function<void()> on_pass;
    // A block of total was sent (acknowledged false: index is its 0-based
    // number, the blocks done before it) or acknowledged (acknowledged true:
    // index is the blocks done now, it included); offset is the flash offset
    // shown for it.
    std::function<void(uint32_t index, uint32_t total, uint32_t offset, bool acknowledged)> on_progress;
    std::function<void(SessionChange what)> on_change;

    void log(const char* line) const {
        if (on_log) on_log(line);
    }
    void logf(const char* format, ...) const __attribute__((format(printf, 2, 3)));
    void clear_log() const {
        if (on_clear_log) on_clear_log();
    }
    void alert(const char* text) const {
        if (on_alert) on_alert(text);
    }
    void alertf(const char* format, ...) const __attribute__((format(printf, 2, 3)));
    bool ask(const char* question) const { return on_ask && on_ask(question); }
    bool password(const char* prompt, std::string* typed) const {
        return on_password && on_password(prompt, typed);
    }
    bool choose_file(const char* title, const char* filter, bool save, std::string* path) const {
        return on_choose_file && on_choose_file(title, filter, save, path) && !path->empty();
    }
    void pass() const {
        if (on_pass) on_pass();
    }
    void progress(uint32_t index, uint32_t total, uint32_t offset, bool acknowledged) const {
        if (on_progress) on_progress(index, total, offset, acknowledged);
    }
    void changed(SessionChange what) const {
        if (on_change) on_change(what);
    }
};
