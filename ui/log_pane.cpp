/*
 * Keeps one time stamp per line of the attached text buffer, so a saved log can show when each
 * line arrived. attach registers the modify callback, and follow then keeps times_ in step with
 * every insert and delete. text_with_times puts each line's stamp in front of it, and save_log
 * writes that through replace_file. A right-click menu saves, copies or clears the log.
 */
#include "ui/log_pane.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include <FL/Fl.H>
#include <FL/Fl_Menu_Item.H>
#include <FL/Fl_Text_Buffer.H>

#include "core/catalog.h"
#include "core/file_io.h"
#include "ui/dialogs.h"

namespace {

// Counts the newlines in the first n characters, stopping early at a NUL.
int newlines(const char* text, int n) {
    int k = 0;
    for (int i = 0; i < n && text[i]; ++i) k += text[i] == '\n';
    return k;
}

}  // namespace

LogPane::LogPane(int x, int y, int w, int h) : Fl_Text_Editor(x, y, w, h) {}

void LogPane::attach(Fl_Text_Buffer* b) {
    detach();
    buffer(b);
    attached_ = b;
    if (!b) return;
    // One stamp per line of what the buffer already holds.
    times_.assign(size_t(b->count_lines(0, b->length())) + 1, Stamp{time(nullptr), 0});
    // From here on, every change of the buffer reaches follow through modified.
    b->add_modify_callback(modified, this);
}

void LogPane::detach() {
    if (attached_) attached_->remove_modify_callback(modified, this);
    attached_ = nullptr;
    buffer(nullptr);
    times_.clear();
}

void LogPane::modified(int pos, int inserted, int deleted, int, const char* deleted_text, void* pane) {
    static_cast<LogPane*>(pane)->follow(pos, inserted, deleted, deleted_text);
}

void LogPane::follow(int pos, int inserted, int deleted, const char* deleted_text) {
    // A callback that neither inserts nor deletes leaves the stamps as they are.
    if (!attached_ || (inserted == 0 && deleted == 0)) return;
    timespec now = {};
    clock_gettime(CLOCK_REALTIME, &now);
    const Stamp stamp{now.tv_sec, int(now.tv_nsec / 1000000)};
    // The index of the line that holds pos, counted in the buffer after the change.
    const size_t line = size_t(attached_->count_lines(0, pos));
    if (times_.size() <= line) times_.resize(line + 1, stamp);
    const int gone = deleted > 0 && deleted_text ? newlines(deleted_text, deleted) : 0;
    const size_t erase_end = std::min(times_.size(), line + 1 + size_t(gone));
    // Deleted newlines merge lines into this one, so their stamps go and the first line keeps its
    // own. For example, deleting "\nb" at pos 1 of "a\nb\nc" erases times_[1], which leaves the
    // stamps of "a" and "c".
    times_.erase(times_.begin() + long(line) + 1, times_.begin() + long(erase_end));
    int added = 0;
    if (inserted > 0) {
        char* text = attached_->text_range(pos, pos + inserted);
        added = newlines(text, inserted);
        free(text);
        // Text that went into an empty line (an appended log line) dates it.
        const int after = pos + inserted;
        const bool line_was_empty = attached_->line_start(pos) == pos &&
                                    (after >= attached_->length() || attached_->char_at(after) == '\n');
        if (line_was_empty) times_[line] = stamp;
    }
    times_.insert(times_.begin() + long(line) + 1, size_t(added), stamp);
}

std::string LogPane::text_with_times() const {
    std::string out;
    if (!attached_) return out;
    char* all = attached_->text();
    const std::string text = all ? all : "";
    free(all);
    size_t start = 0;
    // The loop ends once start passes the text, so a final newline adds no empty line: "a\nb\n"
    // gives two lines.
    for (size_t line = 0; start < text.size(); ++line) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        // Lines beyond the stamps take the last one, or zero when there are none.
        const Stamp s = line < times_.size() ? times_[line] : (times_.empty() ? Stamp{0, 0} : times_.back());
        char when[48] = "";
        tm local = {};
        // If localtime_r fails, the time stays empty, but the line is still written.
        if (localtime_r(&s.seconds, &local)) {
            char day[32];
            strftime(day, sizeof day, "%Y-%m-%d %H:%M:%S", &local);
            snprintf(when, sizeof when, "%s.%03d", day, s.millis);
        }
        out += when;
        out += "  ";
        out += text.substr(start, end - start);
        out += '\n';
        start = end + 1;
    }
    return out;
}

int LogPane::save_to(const char* path, int* os_error) const {
    const std::string text = text_with_times();
    return replace_file(path, text.data(), text.size(), os_error);
}

void LogPane::save_log() {
    const char* chosen = dlg_file_chooser(tr("Save log"), tr("Text files\t*.{txt,log}\n"), 1, "vantorix_v3-log.txt");
    // A cancelled dialog or an empty name saves nothing.
    if (!chosen || !*chosen) return;
    const std::string path = chosen;  // the next dialog reuses the answer's storage
    int os_error = 0;
    const int r = save_to(path.c_str(), &os_error);
    if (r != FILE_OK)
        dlg_alert((std::string(tr("The log could not be saved:")) + "\n" + path + ": " + file_result_text(r, os_error))
                      .c_str());
}

void LogPane::copy_log() {
    if (!attached_) return;
    // The selection, or the whole log when nothing is selected.
    char* text = attached_->selected() ? attached_->selection_text() : attached_->text();
    // The third argument 1 puts the text on the clipboard rather than the selection buffer.
    if (text) Fl::copy(text, int(strlen(text)), 1);
    free(text);
}

void LogPane::run_menu_entry(int entry) {
    switch (entry) {
        case MENU_SAVE: save_log(); break;
        case MENU_COPY: copy_log(); break;
        case MENU_CLEAR:
            if (attached_) attached_->text("");
            break;
        default: break;
    }
}

int LogPane::handle(int event) {
    if (event == FL_PUSH && Fl::event_button() == FL_RIGHT_MOUSE) {
        // The entries' texts are set directly, so no character of a
        // translation is taken for a shortcut mark.
        Fl_Menu_Item items[MENU_ENTRIES + 1] = {};
        items[MENU_SAVE].text = tr("Save log..");
        items[MENU_COPY].text = tr("Copy");
        items[MENU_CLEAR].text = tr("Clear");
        // The zeroed last entry ends the menu.
        const Fl_Menu_Item* chosen = items->popup(Fl::event_x(), Fl::event_y());
        // An entry's offset from the array start is its MENU_ value, because each text was placed
        // at that index.
        if (chosen) run_menu_entry(int(chosen - items));
        // The right click is consumed and never reaches the editor.
        return 1;
    }
    return Fl_Text_Editor::handle(event);
}
