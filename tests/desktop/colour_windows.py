#!/usr/bin/env python3
"""Opens top-level windows of one solid colour each on $DISPLAY, beside the app's window, for a
test to share one of them: every argument is NAME=RRGGBB. Prints "ready" once they are mapped and
keeps them until standard input closes; a line "close NAME" on it closes that one window first
(destroyed, as its program would at its end) and prints "closed NAME"."""
import ctypes
import ctypes.util
import sys


class XExposeEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("pad", ctypes.c_long * 24)]


def main() -> int:
    x11 = ctypes.CDLL(ctypes.util.find_library("X11"))
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XDefaultRootWindow.restype = ctypes.c_ulong
    x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
    x11.XCreateSimpleWindow.restype = ctypes.c_ulong
    x11.XCreateSimpleWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                                        ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong, ctypes.c_ulong]
    x11.XStoreName.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_char_p]
    x11.XMapRaised.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
    x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    x11.XDestroyWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
    display = x11.XOpenDisplay(None)
    if not display:
        print("colour_windows: no display", file=sys.stderr)
        return 1
    root = x11.XDefaultRootWindow(display)
    windows = {}
    for i, spec in enumerate(sys.argv[1:]):
        name, colour = spec.rsplit("=", 1)
        # Right of the app's 1440 px wide window on the tests' 1920 × 1080 display.
        window = x11.XCreateSimpleWindow(display, root, 1460, 20 + i * 260, 400, 240, 0, 0, int(colour, 16))
        x11.XStoreName(display, window, name.encode())
        x11.XMapRaised(display, window)
        windows[name] = window
    x11.XSync(display, 0)
    print("ready", flush=True)
    for line in sys.stdin:
        command, _, name = line.strip().partition(" ")
        if command == "close" and name in windows:
            x11.XDestroyWindow(display, windows.pop(name))
            x11.XSync(display, 0)
            print(f"closed {name}", flush=True)
    x11.XCloseDisplay(display)
    return 0


if __name__ == "__main__":
    sys.exit(main())
