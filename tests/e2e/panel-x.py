#!/usr/bin/python3
# Looks at and acts on a running PyVCP panel on $DISPLAY, found by its window title (the
# component name that pyvcp was started with):
#   close TITLE          asks the window to close, as a window manager does (WM_DELETE_WINDOW)
#   texts TITLE          every label, frame and button of the panel with its text, in order,
#                        one line each: "<Tk class> <ascii() of the text>"
#   where TITLE TEXT     "X Y": the middle of the button showing TEXT, in screen coordinates
import sys
import tkinter

from Xlib import X, display, protocol


def find_window(d, title):
    pending = [d.screen().root]
    while pending:
        window = pending.pop()
        if window.get_wm_name() == title:
            return window
        pending.extend(window.query_tree().children)
    sys.exit("no window titled %s" % title)


def close(title):
    d = display.Display()
    window = find_window(d, title)
    protocols = d.intern_atom("WM_PROTOCOLS")
    delete = d.intern_atom("WM_DELETE_WINDOW")
    event = protocol.event.ClientMessage(window=window, client_type=protocols,
                                         data=(32, [delete, X.CurrentTime, 0, 0, 0]))
    window.send_event(event, event_mask=X.NoEventMask)
    d.flush()


# Tk's send runs a script in the panel's own interpreter.
def panel_interp(root, title):
    for name in root.tk.splitlist(root.tk.call("winfo", "interps")):
        if name == root.tk.call("tk", "appname"):
            continue
        try:
            if root.tk.call("send", name, "wm title .") == title:
                return name
        except tkinter.TclError:
            pass
    sys.exit("no Tk application titled %s" % title)


WALK = r"""
proc panel_walk {w} {
    set out {}
    foreach c [winfo children $w] {
        set class [winfo class $c]
        if {$class in {Label Labelframe Button}} {
            lappend out [list $class [$c cget -text] [winfo rootx $c] [winfo rooty $c] \
                [winfo width $c] [winfo height $c]]
        }
        lappend out {*}[panel_walk $c]
    }
    return $out
}
update idletasks
panel_walk .
"""


def widgets(title):
    root = tkinter.Tk()
    root.withdraw()
    interp = panel_interp(root, title)
    found = [root.tk.splitlist(item) for item in root.tk.splitlist(root.tk.call("send", interp, WALK))]
    root.destroy()
    return found


def main():
    command, title = sys.argv[1], sys.argv[2]
    if command == "close":
        close(title)
    elif command == "texts":
        for item in widgets(title):
            print(item[0], ascii(str(item[1])))
    elif command == "where":
        for item in widgets(title):
            if item[0] == "Button" and str(item[1]) == sys.argv[3]:
                x, y, w, h = (int(v) for v in item[2:6])
                print(x + w // 2, y + h // 2)
                return
        sys.exit("no button showing %s" % sys.argv[3])
    else:
        sys.exit("unknown command %s" % command)


main()
