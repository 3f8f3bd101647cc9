// JUCE looks up the window-manager protocol atoms with "only if exists" and then
// sets WM_PROTOCOLS on every new window without checking the lookup. On a bare
// Xvfb (no window manager has run, so nobody has interned them) that request
// fails with BadAtom and Xlib's default handler ends the process. Before JUCE
// opens its display, intern the atoms a window manager would have created.
// The connection stays open for the life of the process: a bare X server resets
// (and forgets its atoms) when its last client disconnects.
//
// libX11 is opened at run time, as JUCE itself does, so the tests need no X
// development files.

#include <dlfcn.h>

#include <cstdlib>
#include <initializer_list>

namespace ql::test
{
    void internWindowManagerAtoms(); // declared in PrivateDisplay.h

    void internWindowManagerAtoms()
    {
        if (std::getenv ("DISPLAY") == nullptr)
            return;

        auto* lib = dlopen ("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
        if (lib == nullptr)
            return;

        using OpenDisplay = void* (*) (const char*);
        using InternAtom = unsigned long (*) (void*, const char*, int);

        auto openDisplay = reinterpret_cast<OpenDisplay> (dlsym (lib, "XOpenDisplay"));
        auto internAtom = reinterpret_cast<InternAtom> (dlsym (lib, "XInternAtom"));

        if (openDisplay == nullptr || internAtom == nullptr)
            return;

        if (auto* display = openDisplay (nullptr))
            for (auto* name : { "WM_PROTOCOLS", "WM_TAKE_FOCUS", "WM_DELETE_WINDOW", "_NET_WM_PING",
                                "WM_CHANGE_STATE", "WM_STATE" })
                internAtom (display, name, 0);
    }
}

#if ! SORN_TEST_MAIN_INTERNS_ATOMS
// Other programs that take this file in (the benchmarks) use the display they
// were started with, so the atoms can be interned as the program loads.
namespace
{
    const bool atomsInterned = (ql::test::internWindowManagerAtoms(), true);
}
#endif
