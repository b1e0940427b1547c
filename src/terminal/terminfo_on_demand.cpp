// The shell has Readline linked in but not the terminal library: a command string, or a script
// whose lines show as their bytes, never asks for a terminal capability, so the library is loaded
// only the first time Readline does. These are the functions and variables Readline takes from
// it; each forwards to the library once it is loaded. Without the library every capability is
// missing, as for a terminal the database does not know, and Readline draws as on a dumb one.
// Only the shell itself is built with this file; the tests link the terminal library.

#include <dlfcn.h>
#include <termcap.h>

#include <cstddef>

namespace {

struct Terminfo {
    bool tried = false;
    int (*getent)(char *, const char *) = nullptr;
    int (*getflag)(const char *) = nullptr;
    int (*getnum)(const char *) = nullptr;
    char *(*getstr)(const char *, char **) = nullptr;
    char *(*go_to)(const char *, int, int) = nullptr;
    int (*puts)(const char *, int, int (*)(int)) = nullptr;
    char *pad = nullptr;
    char **backspace = nullptr;
    char **up = nullptr;
};

Terminfo library;

template <typename Function>
void find(void *handle, const char *name, Function *&function) {
    function = reinterpret_cast<Function *>(dlsym(handle, name));
}

// Loads the library once; false when it cannot be had (then nothing of it is used).
bool loaded() {
    if (!library.tried) {
        library.tried = true;
        void *handle = dlopen("libtinfo.so.6", RTLD_NOW | RTLD_LOCAL);
        if (handle) {
            find(handle, "tgetent", library.getent);
            find(handle, "tgetflag", library.getflag);
            find(handle, "tgetnum", library.getnum);
            find(handle, "tgetstr", library.getstr);
            find(handle, "tgoto", library.go_to);
            find(handle, "tputs", library.puts);
            library.pad = static_cast<char *>(dlsym(handle, "PC"));
            library.backspace = static_cast<char **>(dlsym(handle, "BC"));
            library.up = static_cast<char **>(dlsym(handle, "UP"));
        }
    }
    return library.getent && library.getflag && library.getnum && library.getstr && library.go_to &&
           library.puts;
}

// Readline sets the padding character and the backspace and up strings in the copies below;
// the library's cursor motion reads its own.
void share_settings() {
    if (library.pad) *library.pad = PC;
    if (library.backspace) *library.backspace = BC;
    if (library.up) *library.up = UP;
}

}  // namespace

char PC = 0;
char *BC = nullptr;
char *UP = nullptr;

int tgetent(char *buffer, const char *name) {
    return loaded() ? library.getent(buffer, name) : -1;
}

int tgetflag(const char *id) {
    return loaded() ? library.getflag(id) : 0;
}

int tgetnum(const char *id) {
    return loaded() ? library.getnum(id) : -1;
}

char *tgetstr(const char *id, char **area) {
    return loaded() ? library.getstr(id, area) : nullptr;
}

char *tgoto(const char *capability, int column, int row) {
    if (!loaded()) return nullptr;
    share_settings();
    return library.go_to(capability, column, row);
}

int tputs(const char *text, int lines, int (*put)(int)) {
    if (!loaded()) {
        // No capability was ever found, so Readline has nothing of the library's to write.
        for (const char *at = text; at && *at; ++at)
            put(static_cast<unsigned char>(*at));
        return 0;
    }
    share_settings();
    return library.puts(text, lines, put);
}
