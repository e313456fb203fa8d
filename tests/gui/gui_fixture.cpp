/*
 * Sets up and drives the window tests. SetUp gives each test its own temporary directory and
 * switches dialogs to scripted answers; start queues the pump-address answer and then builds and
 * shows the main window; stop destroys the window, closes the port and replaces the session.
 * Widgets are worked either by calling their callbacks directly or, for keys, clicks, drags and
 * closing, by sending X events through Xlib functions found at run time. After each step settle
 * runs the event loop so FLTK has handled everything before the checks. Dialog answers must be
 * queued before the action that shows the dialog.
 */
#include "tests/gui/gui_fixture.h"

#include <dlfcn.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <FL/Fl.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Input_.H>
#include <FL/Fl_Input_Choice.H>
#include <FL/Fl_Tabs.H>
#include <FL/Fl_Text_Buffer.H>
#include <FL/x.H>

#include "core/config.h"
#include "port/port.h"

namespace {

// The few Xlib calls the helpers need. libX11 is already loaded (FLTK uses
// it), but the test program is not linked against it directly, so the
// functions are looked up at run time.
struct XCalls {
    // Each pointer stays null until x_calls looks it up; ok is true only when all six were found.
    Status (*send_event)(Display*, Window, Bool, long, XEvent*) = nullptr;
    KeyCode (*keysym_to_keycode)(Display*, KeySym) = nullptr;
    int (*flush)(Display*) = nullptr;
    int (*sync)(Display*, Bool) = nullptr;
    Status (*get_attributes)(Display*, Window, XWindowAttributes*) = nullptr;
    Atom (*intern_atom)(Display*, const char*, Bool) = nullptr;
    bool ok = false;
};

// The lookup runs once, on first use, as a function-local static; RTLD_DEFAULT searches the
// objects already loaded into the process, which is where FLTK's libX11 is.
const XCalls& x_calls() {
    static XCalls x = [] {
        XCalls c;
        c.send_event = reinterpret_cast<decltype(c.send_event)>(dlsym(RTLD_DEFAULT, "XSendEvent"));
        c.keysym_to_keycode =
            reinterpret_cast<decltype(c.keysym_to_keycode)>(dlsym(RTLD_DEFAULT, "XKeysymToKeycode"));
        c.flush = reinterpret_cast<decltype(c.flush)>(dlsym(RTLD_DEFAULT, "XFlush"));
        c.sync = reinterpret_cast<decltype(c.sync)>(dlsym(RTLD_DEFAULT, "XSync"));
        c.get_attributes =
            reinterpret_cast<decltype(c.get_attributes)>(dlsym(RTLD_DEFAULT, "XGetWindowAttributes"));
        c.intern_atom = reinterpret_cast<decltype(c.intern_atom)>(dlsym(RTLD_DEFAULT, "XInternAtom"));
        // One missing function makes ok false, and then every helper that sends events fails its
        // assertion instead of calling a null pointer.
        c.ok = c.send_event && c.keysym_to_keycode && c.flush && c.sync && c.get_attributes && c.intern_atom;
        return c;
    }();
    return x;
}

}  // namespace

// dir is the directory write_config and read_file work in. Scripted dialogs are what make
// answer_text, answer_cancel and answer_button take effect.
void GuiFixture::SetUp() {
    ASSERT_NE(getenv("DISPLAY"), nullptr) << "window tests need an X server (DISPLAY)";
    cwd_ = std::make_unique<testsupport::TempCwd>();
    ASSERT_TRUE(cwd_->ok);
    dir = cwd_->path;
    backups = testsupport::keep_backups_in(dir + "/data");
    dlg_set_scripted(true);
}

// The window and port go first, while the temporary directory still exists; the directory is
// released last.
void GuiFixture::TearDown() {
    stop();
    dlg_set_scripted(false);
    cwd_.reset();
}

// Truncates, so each call replaces the whole config rather than adding a line; binary keeps the
// bytes exactly as given.
void GuiFixture::write_config(const std::string& bytes) {
    std::ofstream f(dir + "/" + CONFIG_FILE_NAME, std::ios::binary | std::ios::trunc);
    f << bytes;
}

std::string GuiFixture::config_line(const std::string& port, int baud, int data_bits, char parity,
                                    int stop_bits, int max_baud) {
    char line[200];
    snprintf(line, sizeof line, "%s %d %d %c %d %d", port.c_str(), baud, data_bits, parity, stop_bits,
             max_baud);
    return line;
}

// A missing file and an empty one both return ""; only exists tells them apart.
std::string GuiFixture::read_file(const std::string& name, bool* exists) const {
    std::ifstream f(dir + "/" + name, std::ios::binary);
    if (exists) *exists = bool(f);
    if (!f) return "";
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// The answer is queued before the window is built so that a question asked while building finds
// it; a null pump_answer queues a cancel instead.
xMainForm* GuiFixture::start(const char* pump_answer) {
    if (pump_answer)
        answer_text(pump_answer);
    else
        answer_cancel();
    form = build_main_window(session());
    show_window(form);
    return form;
}

// When Xlib is available, waits until FLTK reports the window shown and the X server reports it
// viewable, so later synthetic events have a mapped window to land on. Without Xlib it only
// settles.
void GuiFixture::show_window(Fl_Window* w) {
    w->show();
    const XCalls& x = x_calls();
    if (x.ok) {
        wait_until([&] {
            if (!w->shown()) return false;
            XWindowAttributes a;
            return x.get_attributes(fl_display, fl_xid(w), &a) && a.map_state == IsViewable;
        });
    }
    settle();
}

xMainForm* GuiFixture::start_with_port(const std::string& port, const char* pump_answer) {
    write_config(config_line(port));
    return start(pump_answer);
}

// The event target is cleared first so no later event goes to a deleted window. The settle after
// delete lets FLTK process what hiding queued. A fresh Session means the next start begins with no
// port and no loaded state.
void GuiFixture::stop() {
    target = nullptr;
    if (form) {
        form->hide();
        delete form;
        form = nullptr;
        settle();
    }
    if (session().port()) PortClose(session().port());
    session_ = std::make_unique<Session>();
}

// No X event is sent: radio and toggle buttons get the value a click would give before the
// callback runs, so the callback sees the new state; other buttons and widgets only get their
// callback.
void GuiFixture::press(Fl_Widget* w) {
    ASSERT_NE(w, nullptr);
    if (Fl_Button* b = dynamic_cast<Fl_Button*>(w)) {
        if (b->type() == FL_RADIO_BUTTON)
            b->setonly();
        else if (b->type() == FL_TOGGLE_BUTTON)
            b->value(!b->value());
    }
    w->do_callback();
}

// Only the value changes; no callback runs, so the window reacts only when something reads the
// field.
void GuiFixture::set_text(Fl_Widget* w, const char* text) {
    if (Fl_Input_* in = dynamic_cast<Fl_Input_*>(w)) {
        in->value(text);
    } else if (Fl_Input_Choice* ic = dynamic_cast<Fl_Input_Choice*>(w)) {
        ic->value(text);
    } else {
        ADD_FAILURE() << "set_text on a widget without text";
    }
}

// A null value reads as "", the same as an empty field.
std::string GuiFixture::text_of(Fl_Widget* w) {
    if (Fl_Input_* in = dynamic_cast<Fl_Input_*>(w)) return in->value() ? in->value() : "";
    if (Fl_Input_Choice* ic = dynamic_cast<Fl_Input_Choice*>(w)) return ic->value() ? ic->value() : "";
    ADD_FAILURE() << "text_of on a widget without text";
    return "";
}

// text() returns a copy allocated with malloc, so it is freed after being copied into the string.
std::string GuiFixture::log_text() {
    Fl_Text_Buffer* b = main_form ? main_form->log_buffer : nullptr;
    if (!b) return "";
    char* t = b->text();
    std::string s = t ? t : "";
    free(t);
    return s;
}

// Setting the value alone does not run the tab bar's callback; calling it does what switching tabs
// by hand would.
void GuiFixture::select_tab(Fl_Group* tab) {
    ASSERT_NE(form, nullptr);
    form->tab_bar->value(tab);
    form->tab_bar->do_callback();
}

namespace {

// A set target wins over the main form, so events can be aimed at a secondary window such as a
// dialog.
Fl_Window* event_window(Fl_Window* target, xMainForm* form) {
    return target ? target : form;
}

}  // namespace

// Sends press then release of one key to the window. The keysym is turned into this server's key
// code; a keysym with no key fails the test. state is the modifier mask, 1 being Shift. XSync
// waits until the server has handled both events, and settle lets FLTK dispatch them.
void GuiFixture::send_key(unsigned long keysym, unsigned state) {
    const XCalls& x = x_calls();
    ASSERT_TRUE(x.ok) << "Xlib functions not found";
    Fl_Window* wnd = event_window(target, form);
    ASSERT_TRUE(wnd && wnd->shown());
    Window win = fl_xid(wnd);
    KeyCode code = x.keysym_to_keycode(fl_display, keysym);
    ASSERT_NE(code, 0) << "no key code for keysym " << keysym;
    for (int type : {KeyPress, KeyRelease}) {
        XEvent e = {};
        e.xkey.type = type;
        e.xkey.display = fl_display;
        e.xkey.window = win;
        e.xkey.root = RootWindow(fl_display, fl_screen);
        e.xkey.subwindow = None;
        e.xkey.time = CurrentTime;
        e.xkey.x = e.xkey.y = 1;
        e.xkey.x_root = wnd->x() + 1;
        e.xkey.y_root = wnd->y() + 1;
        e.xkey.state = state;
        e.xkey.keycode = code;
        e.xkey.same_screen = True;
        x.send_event(fl_display, win, True, type == KeyPress ? KeyPressMask : KeyReleaseMask, &e);
    }
    x.sync(fl_display, False);
    settle();
}

// Sends the WM_DELETE_WINDOW client message a window manager sends when the close box is pressed,
// so the window's close handling runs as it would for a user.
void GuiFixture::send_close() {
    const XCalls& x = x_calls();
    ASSERT_TRUE(x.ok) << "Xlib functions not found";
    Fl_Window* wnd = event_window(target, form);
    ASSERT_TRUE(wnd && wnd->shown());
    XEvent e = {};
    e.xclient.type = ClientMessage;
    e.xclient.display = fl_display;
    e.xclient.window = fl_xid(wnd);
    e.xclient.message_type = x.intern_atom(fl_display, "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = long(x.intern_atom(fl_display, "WM_DELETE_WINDOW", False));
    e.xclient.data.l[1] = CurrentTime;
    x.send_event(fl_display, fl_xid(wnd), False, NoEventMask, &e);
    x.sync(fl_display, False);
    settle();
}

// Return and BackSpace are mapped to their keysyms; every other character is sent as the keysym of
// the same code, with Shift for A to Z. For example "Ab\r" sends Shift+A, b, then Return.
void GuiFixture::type_text(const char* text) {
    for (const char* p = text; *p; ++p) {
        if (*p == '\r')
            send_key(0xff0d);  // Return
        else if (*p == '\b')
            send_key(0xff08);  // BackSpace
        else
            send_key((unsigned char)*p, (*p >= 'A' && *p <= 'Z') ? 1u : 0u);
    }
}

namespace {

// One pointer event at window coordinates: ButtonPress, MotionNotify (with
// button 1 held) or ButtonRelease of button (1 left, 3 right).
void pointer_event(Fl_Window* wnd, int type, int cx, int cy, unsigned button = Button1) {
    // Does not check x.ok itself; click_at and drag check it before calling.
    const XCalls& x = x_calls();
    Window win = fl_xid(wnd);
    XEvent e = {};
    // Motion always carries Button1Mask, so only left-button drags can be made with it.
    if (type == MotionNotify) {
        e.xmotion.type = MotionNotify;
        e.xmotion.display = fl_display;
        e.xmotion.window = win;
        e.xmotion.root = RootWindow(fl_display, fl_screen);
        e.xmotion.time = CurrentTime;
        e.xmotion.x = cx;
        e.xmotion.y = cy;
        e.xmotion.x_root = wnd->x() + cx;
        e.xmotion.y_root = wnd->y() + cy;
        e.xmotion.state = Button1Mask;
        e.xmotion.same_screen = True;
        x.send_event(fl_display, win, True, PointerMotionMask | Button1MotionMask, &e);
    } else {
        e.xbutton.type = type;
        e.xbutton.display = fl_display;
        e.xbutton.window = win;
        e.xbutton.root = RootWindow(fl_display, fl_screen);
        e.xbutton.subwindow = None;
        e.xbutton.time = CurrentTime;
        e.xbutton.x = cx;
        e.xbutton.y = cy;
        e.xbutton.x_root = wnd->x() + cx;
        e.xbutton.y_root = wnd->y() + cy;
        // X reports the state before the event: a press has no button held yet, a release has its
        // own button still held.
        e.xbutton.state = type == ButtonRelease ? (button == Button3 ? Button3Mask : Button1Mask) : 0;
        e.xbutton.button = button;
        e.xbutton.same_screen = True;
        x.send_event(fl_display, win, True, type == ButtonPress ? ButtonPressMask : ButtonReleaseMask,
                     &e);
    }
    x.sync(fl_display, False);
}

}  // namespace

// The settle between press and release lets FLTK see them as two separate events.
void GuiFixture::click_at(int cx, int cy, int button) {
    ASSERT_TRUE(x_calls().ok) << "Xlib functions not found";
    Fl_Window* wnd = event_window(target, form);
    ASSERT_TRUE(wnd && wnd->shown());
    pointer_event(wnd, ButtonPress, cx, cy, unsigned(button));
    settle();
    pointer_event(wnd, ButtonRelease, cx, cy, unsigned(button));
    settle();
}

// Moves in four equal steps with integer division, e.g. from (0,0) to (100,40) through (25,10),
// (50,20), (75,30) and (100,40), always with the left button.
void GuiFixture::drag(int x0, int y0, int x1, int y1) {
    ASSERT_TRUE(x_calls().ok) << "Xlib functions not found";
    Fl_Window* wnd = event_window(target, form);
    ASSERT_TRUE(wnd && wnd->shown());
    pointer_event(wnd, ButtonPress, x0, y0);
    settle();
    const int steps = 4;
    for (int i = 1; i <= steps; ++i) {
        pointer_event(wnd, MotionNotify, x0 + (x1 - x0) * i / steps, y0 + (y1 - y0) * i / steps);
        settle();
    }
    pointer_event(wnd, ButtonRelease, x1, y1);
    settle();
}

// Clicks the widget's centre, from its window-relative position and size.
void GuiFixture::click(Fl_Widget* w) {
    ASSERT_NE(w, nullptr);
    click_at(w->x() + w->w() / 2, w->y() + w->h() / 2);
}

void GuiFixture::focus(Fl_Widget* w) {
    w->take_focus();
    settle();
}

// At the deadline the predicate is tried once more, so a condition that came true during the last
// wait still counts. Each pass waits up to 0.02 s for events.
bool GuiFixture::wait_until(const std::function<bool()>& pred, double seconds) {
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!pred()) {
        if (std::chrono::steady_clock::now() >= end) return pred();
        Fl::wait(0.02);
    }
    return true;
}

// Five non-blocking passes, since a callback run in one pass may queue more events for the next.
void GuiFixture::settle() {
    for (int i = 0; i < 5; ++i) Fl::check();
}

// The answer is queued and taken by the next dialog that asks for text.
void GuiFixture::answer_text(const char* text) {
    DialogAnswer a;
    a.cancel = false;
    a.text = text;
    dlg_push_answer(a);
}

void GuiFixture::answer_cancel() {
    DialogAnswer a;
    a.cancel = true;
    dlg_push_answer(a);
}

// button is the index into the dialog's buttons, e.g. 1 is "Yes" in the factory question's {"No",
// "Yes"}.
void GuiFixture::answer_button(int button) {
    DialogAnswer a;
    a.cancel = false;
    a.button = button;
    dlg_push_answer(a);
}
