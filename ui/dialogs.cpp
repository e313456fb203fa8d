#include "ui/dialogs.h"

#include <algorithm>
#include <deque>

#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Native_File_Chooser.H>
#include <FL/Fl_Return_Button.H>
#include <FL/Fl_Window.H>
#include <FL/fl_ask.H>
#include <FL/fl_draw.H>

#include "core/catalog.h"

namespace {

bool g_scripted = false;
std::deque<DialogAnswer> g_answers;
std::vector<DialogShown> g_shown;
std::string g_result;

// In scripted mode: records the dialog and takes the next answer; a dialog
// that finds no answer queued is cancelled (or answers its default button).
DialogAnswer scripted(DialogKind kind, const char* text, const char* filter = nullptr) {
    g_shown.push_back(DialogShown{kind, text ? text : "", filter ? filter : ""});
    DialogAnswer a;
    a.cancel = true;
    if (!g_answers.empty()) {
        a = g_answers.front();
        g_answers.pop_front();
    }
    return a;
}

// The question window: FLTK's fl_choice() always gives Return to its second
// button, so a question whose default is "No" needs a window of its own. It
// looks like fl_choice's: the icon, the text, "No" at the right with the
// Return mark and the keyboard focus, "Yes" to its left.
enum { ANSWER_NO = 0, ANSWER_YES = 1 };

struct Question {
    Fl_Window* window = nullptr;
    int answer = ANSWER_NO;
};

void answer_no(Fl_Widget*, void* q) {
    static_cast<Question*>(q)->answer = ANSWER_NO;
    static_cast<Question*>(q)->window->hide();
}

void answer_yes(Fl_Widget*, void* q) {
    static_cast<Question*>(q)->answer = ANSWER_YES;
    static_cast<Question*>(q)->window->hide();
}

bool ask_window(const char* text) {
    fl_open_display();
    fl_font(FL_HELVETICA, FL_NORMAL_SIZE);
    int tw = 300, th = 0;  // wrapped at 300 pixels unless a word is wider
    fl_measure(text, tw, th);
    const int text_w = std::max(tw, 300) + 20, text_h = std::max(th, 50);
    const int W = std::max(410, 60 + text_w + 10);
    const int H = std::max(103, 10 + text_h + 10 + 23 + 10);
    Fl_Window win(W, H, "");
    Question q;
    q.window = &win;
    Fl_Box icon(10, 10, 50, 50, "?");
    icon.box(FL_THIN_UP_BOX);
    icon.labelfont(FL_TIMES_BOLD);
    icon.labelsize(34);
    icon.color(FL_WHITE);
    icon.labelcolor(FL_BLUE);
    Fl_Box message(60, 10, text_w, text_h, text);
    message.align(FL_ALIGN_LEFT | FL_ALIGN_INSIDE | FL_ALIGN_WRAP);
    // "No" first: it holds the keyboard focus, so Space answers "No" too.
    Fl_Return_Button no(W - 100, H - 33, 90, 23, tr("No"));
    no.callback(answer_no, &q);
    Fl_Button yes(W - 200, H - 33, 90, 23, tr("Yes"));
    yes.callback(answer_yes, &q);
    win.end();
    // Escape and the close control run the window's callback.
    win.callback(answer_no, &q);
    win.set_modal();
    win.hotspot(&no);
    win.show();
    no.take_focus();
    while (win.shown()) Fl::wait();
    return q.answer == ANSWER_YES;
}

const char* keep(const char* s) {
    if (!s) return nullptr;
    g_result = s;
    return g_result.c_str();
}

}  // namespace

void dlg_alert(const char* text) {
    if (g_scripted) {
        g_shown.push_back(DialogShown{DLG_ALERT, text ? text : "", ""});
        return;
    }
    fl_alert("%s", text);
}

bool dlg_ask(const char* question) {
    if (g_scripted) {
        DialogAnswer a = scripted(DLG_CHOICE, question);
        g_shown.back().buttons = {tr("No"), tr("Yes")};
        g_shown.back().default_button = ANSWER_NO;
        return !a.cancel && a.button == ANSWER_YES;
    }
    return ask_window(question ? question : "");
}

const char* dlg_input(const char* prompt, const char* preset) {
    if (g_scripted) {
        DialogAnswer a = scripted(DLG_INPUT, prompt);
        return a.cancel ? nullptr : keep(a.text.c_str());
    }
    return keep(fl_input("%s", preset, prompt));
}

const char* dlg_password(const char* prompt) {
    if (g_scripted) {
        DialogAnswer a = scripted(DLG_PASSWORD, prompt);
        return a.cancel ? nullptr : keep(a.text.c_str());
    }
    return keep(fl_password("%s", nullptr, prompt));
}

const char* dlg_file_chooser(const char* title, const char* filter, int save, const char* preset) {
    if (g_scripted) {
        DialogAnswer a = scripted(DLG_FILE_CHOOSER, title, filter);
        return a.cancel ? nullptr : keep(a.text.c_str());
    }
    dlg_pin_file_chooser();
    Fl_Native_File_Chooser chooser;
    chooser.title(title);
    chooser.filter(filter);
    chooser.type(save ? Fl_Native_File_Chooser::BROWSE_SAVE_FILE : Fl_Native_File_Chooser::BROWSE_FILE);
    if (save) chooser.options(Fl_Native_File_Chooser::SAVEAS_CONFIRM);
    if (preset) chooser.preset_file(preset);
    if (chooser.show() != 0) return nullptr;
    return keep(chooser.filename());
}

void dlg_pin_file_chooser() {
    // The same chooser on every machine: FLTK's own, whose buttons carry the
    // translated global labels. (The GTK chooser is used only where GTK is
    // installed, and it is not here.)
    Fl::option(Fl::OPTION_FNFC_USES_GTK, false);
}

void dlg_set_scripted(bool on) {
    g_scripted = on;
    g_answers.clear();
    g_shown.clear();
}

void dlg_push_answer(const DialogAnswer& answer) { g_answers.push_back(answer); }
const std::vector<DialogShown>& dlg_shown() { return g_shown; }
void dlg_clear_shown() { g_shown.clear(); }
