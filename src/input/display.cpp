// The output the input reader gathers for standard output: the prompts of here-document lines,
// and, without a terminal, the display of each command line (the prompt and the echo of the
// line, drawn by draw.cpp), each written in one go.

#include <cerrno>
#include <cstring>

#include "input/input_parts.h"
#include "libtqx/printf/printf.h"
#include "output/output.h"

namespace tq_input {
namespace {

// Output for standard output gathered and written in one go: the prompts of here-document
// lines while the next line is already at hand, and, without a terminal, the display (the
// prompt and the echo of each line), written once per line instead of in pieces. A failed write
// is told and forgotten: the next one is tried again.
struct Gathered {
    const char *failed;  // message of a failed write, with the reason for %s
    bool once;           // said at the first failure only, and not for a reader gone away
    bool told = false;
    char storage[16384];
    t_out out;

    Gathered(const char *message, bool only_once) : failed(message), once(only_once) {
        tq_out_init_with(&out, 1, storage, sizeof storage);
    }

    void look() {
        const int error = out.error;
        if (!error) return;
        out.error = 0;
        if (once && (told || error == EPIPE)) return;
        tq_eprintf(failed, strerror(error));
        told = true;
    }

    void flush() {
        (void)tq_out_flush(&out);
        look();
    }

    void add(const char *from, size_t count) {
        if (out.len + count > out.size) flush();
        // Into the buffer, or straight out when larger than it.
        tq_out_put(&out, from, count);
        look();
    }
};

// The prompts are lost, not the document: the reading goes on after the message.
Gathered prompts{"tarvoline: here-document prompt: %s\n", false};
// Standard output stays broken, as a rule, and a message per line would bury the others.
Gathered display{"tarvoline: cannot show the prompt: %s\n", true};

}  // namespace

void show(const char *text, size_t length) {
    display.add(text, length);
}

}  // namespace tq_input

using namespace tq_input;

void tq_input_prompt(const char *text) {
    // A command string's documents are no one's typing: nothing asks for their lines.
    if (kind() == Kind::text) return;
    prompts.add(text, strlen(text));
    // A terminal shows each prompt at once: the user is the one waiting for it.
    if (kind() == Kind::terminal) tq_input_flush();
}

void tq_input_flush(void) {
    display.flush();
    prompts.flush();
}
