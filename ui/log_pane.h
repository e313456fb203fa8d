// The log pane: the text editor of the "Main" tab that every operation
// writes its lines to. It remembers when each of its lines was written, and
// its context menu (right button) offers "Save log..", "Copy" and "Clear".
// The pane shows the lines as the operations give them; a saved log puts the
// local time of every line before it, so a field report can be read against
// the controller's own records.
//
// The times follow the buffer's text: a line gets the time at which text
// first went into it (an appended log line, a progress number) and lines
// removed or added anywhere (the user may edit the pane) take their times
// with them.
#pragma once
#include <ctime>
#include <string>
#include <vector>

#include <FL/Fl_Text_Editor.H>

class Fl_Text_Buffer;
struct Fl_Menu_Item;

class LogPane : public Fl_Text_Editor {
public:
    LogPane(int x, int y, int w, int h);
    // Shows b from now on and follows its changes; detach() before b goes.
    void attach(Fl_Text_Buffer* b);
    void detach();

    int handle(int event) override;

    // The context menu's entries, in order: "Save log..", "Copy", "Clear".
    enum MenuEntry { MENU_SAVE = 0, MENU_COPY = 1, MENU_CLEAR = 2, MENU_ENTRIES = 3 };
    // Runs an entry of the menu.
    void run_menu_entry(int entry);

    // The text as a saved log holds it: every line with its local time.
    std::string text_with_times() const;
    // Writes text_with_times() to path (core/file_io.h replace_file);
    // a FileResult, *os_error the system's reason.
    int save_to(const char* path, int* os_error = nullptr) const;

private:
    static void modified(int pos, int inserted, int deleted, int restyled, const char* deleted_text, void* pane);
    void follow(int pos, int inserted, int deleted, const char* deleted_text);
    void save_log();
    void copy_log();

    Fl_Text_Buffer* attached_ = nullptr;
    // The time of each line of the buffer (one more than its newlines).
    struct Stamp {
        time_t seconds;
        int millis;
    };
    std::vector<Stamp> times_;
};
