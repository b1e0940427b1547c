// The shell behind a real terminal emulator (tmux): Enter and every newline of a paste arrive as a
// carriage return, typed-ahead keys come in one burst, the window is resized while a program
// runs, Ctrl-C and Ctrl-Z come where a user presses them, whatever Readline is doing, and programs
// leave the terminal in odd modes. Each case is a list of steps; its screens are checked row by
// row as the user sees them, then the files the commands left.
//
// TQ_TMUX_PEER=bash runs the same table against bash (its PS1 the shell's prompt), to check the
// expectations themselves: every case passes there.

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "harness.h"
#include "tmux_session.h"

namespace {

enum class Act {
    type,               // `text` typed in one burst ('\r' is Enter)
    keys,               // tmux key names in one burst
    paste,              // `text` pasted
    paste_bracketed,    // `text` pasted, bracketed when the terminal's bracketed paste is on
    resize,             // the window made `number` columns wide
    signal,             // signal `number` sent to the pane's program
    screen,             // wait until the screen shows `text`, the cursor after `cursor_after`
    cursor_row,         // wait until the cursor's row reads `text`, the cursor at its end
    cursor_row_ending,  // the same for a row that ends with `text`
    program,            // wait until a program named `text` runs in the pane
    still_runs,         // a program named `text` runs in the pane now
    exits,              // wait until the pane's program ends with status `number`
};

// A screen's `text` is its lines, each wrapped at the window's width into rows, from the top; every
// row below is empty. Lines that run past the window's last row scrolled the first ones away: the
// screen is the last rows. '@' stands for the shell's directory, so "@$ " is its prompt. "{^C}"
// marks where the terminal may show the echo of that key as Readline writes it: over the two
// characters there, or after the end of the line; the line is otherwise as it was. A line ending
// in "{>}" is scrolled sideways (a dumb terminal): it shows as its first columns but two, then
// '>'. The cursor is at the end of the last line unless `cursor_after` is given: a beginning of
// the last line.
struct Step {
    Act act;
    std::string text;
    int number = 0;
    std::string cursor_after;
    // A screen the step accepts as well, when not empty.
    std::string or_text;
};

Step type(const std::string &text) {
    return {Act::type, text, 0, "", ""};
}
Step keys(const std::string &names) {
    return {Act::keys, names, 0, "", ""};
}
Step paste(const std::string &text) {
    return {Act::paste, text, 0, "", ""};
}
Step paste_bracketed(const std::string &text) {
    return {Act::paste_bracketed, text, 0, "", ""};
}
Step resize(int columns) {
    return {Act::resize, "", columns, "", ""};
}
Step send_signal(int sig) {
    return {Act::signal, "", sig, "", ""};
}
Step screen(const std::string &text, const std::string &cursor_after = "") {
    return {Act::screen, text, 0, cursor_after, ""};
}
// Either screen, each with the cursor at the end of its last line.
Step screen_either(const std::string &text, const std::string &or_text) {
    return {Act::screen, text, 0, "", or_text};
}
Step cursor_row(const std::string &text) {
    return {Act::cursor_row, text, 0, "", ""};
}
Step cursor_row_ending(const std::string &text) {
    return {Act::cursor_row_ending, text, 0, "", ""};
}
Step program(const std::string &name) {
    return {Act::program, name, 0, "", ""};
}
Step still_runs(const std::string &name) {
    return {Act::still_runs, name, 0, "", ""};
}
Step exits(int status) {
    return {Act::exits, "", status, "", ""};
}

struct File {
    std::string name;
    std::string content;
};

struct Case {
    std::string name;
    int columns = 100;
    int rows = 30;
    // Extra KEY=VALUE entries of the environment, and Readline's init file when not empty.
    std::vector<std::string> env = {};
    std::string inputrc = {};
    // Files the shell's directory holds when it starts.
    std::vector<File> made = {};
    // The pane runs bash, and the shell is started from it by typing `$TQ_SHELL`.
    bool from_bash = false;
    // The case stops the shell with Ctrl-Z, which Valgrind's program never obeys.
    bool stops = false;
    std::vector<Step> steps = {};
    // What the shell's directory holds afterwards, exactly.
    std::vector<File> files = {};
};

// A case is named by its name in messages.
void PrintTo(const Case &c, std::ostream *out) {
    *out << c.name;
}

// Three rows on 50 columns after the prompt; Ctrl-C comes with the cursor before "o ok21".
const std::string kWrappedTail =
    " ef22 ef23 ef24 ef25 ef26 ef27 ef28 ef29 ef30 ef31 ef32 ef33 "
    "ef34 ef35 ef36";
const std::string kWrapped = "@$ echo ok21" + kWrappedTail;
const std::string kWrappedAfterCtrlC = "@$ ech{^C}o ok21" + kWrappedTail;
const std::string kWords =
    " w01 w02 w03 w04 w05 w06 w07 w08 w09 w10 w11 w12 w13 w14 w15 w16 w17 w18 w19 w20";
// bash's report of the job it stopped, and the lines above it.
const std::string kStopped = "outer$ $TQ_SHELL\n@$ echo hal{^Z}\n[1]+  Stopped" +
                             std::string(17, ' ') + "$TQ_SHELL\nouter$ ";

// The files `seq FIRST LAST | xargs touch` leaves, empty, for completion to offer many names.
std::vector<File> numbered_files(int first, int count) {
    std::vector<File> files;
    for (int number = first; number < first + count; ++number)
        files.push_back({std::to_string(number), ""});
    return files;
}

// The first `shown` rows of Readline's list of the `count` four-digit names from `first` on a
// window `width` wide: down the columns, each name in a field of six.
std::string listing_rows(int first, int count, int width, int shown) {
    constexpr int kField = 6;
    int per_row = width / kField;
    if (per_row * kField == width) --per_row;
    const int rows = (count + per_row - 1) / per_row;
    std::string text;
    for (int row = 0; row < rows && row < shown; ++row) {
        std::string line;
        for (int index = row; index < count; index += rows) {
            line += std::to_string(first + index);
            if (index + rows < count) line += "  ";
        }
        text += line + "\n";
    }
    return text;
}

// Three history entries, the middle one a removal the searches find.
const std::string kHistory = "@$ touch keep\n@$ rm keep\n@$ touch keep\n";
// A line past the width of a dumb terminal's one row, edited with its cursor after "word11".
std::string long_words() {
    std::string line = "echo";
    for (int word = 10; word <= 35; ++word)
        line += " word" + std::to_string(word);
    return line;
}
const std::string kLongWords = long_words();
const std::string kPasteOn = "printf '\\033[?2004h'\n";

const std::vector<Case> kCases = {
    // The document's lines show after their "> " prompts as if typed, the command after it runs,
    // and each command line is an entry of the history.
    {.name = "PastedHereDocumentThenCommands",
     .steps = {screen("@$ "), paste("cat << E > doc\nline1\nE\necho after\n"),
               screen("@$ cat << E > doc\n> line1\n> E\n@$ echo after\nafter\n@$ "), keys("Up"),
               screen("@$ cat << E > doc\n> line1\n> E\n@$ echo after\nafter\n@$ echo after"),
               keys("C-u C-d"), exits(0)},
     .files = {{"doc", "line1\n"}}},
    {.name = "HereDocumentTypedAheadInOneBurst",
     .steps = {screen("@$ "), type("cat << E > doc\rline1\rE\recho after\r"),
               screen("@$ cat << E > doc\n> line1\n> E\n@$ echo after\nafter\n@$ "), keys("Up"),
               screen("@$ cat << E > doc\n> line1\n> E\n@$ echo after\nafter\n@$ echo after"),
               keys("C-u C-d"), exits(0)},
     .files = {{"doc", "line1\n"}}},
    // Each document line shows after its prompt as it is read, not as the paste arrives; the
    // command after the document runs once and goes into the history.
    {.name = "DocumentPastedAtItsPrompt",
     .steps = {screen("@$ "), type("cat << E > doc\r"), screen("@$ cat << E > doc\n> "),
               paste("one\ntwo\nE\necho after\n"),
               screen("@$ cat << E > doc\n> one\n> two\n> E\n@$ echo after\nafter\n@$ "),
               keys("Up"), cursor_row("@$ echo after"), keys("C-u C-d"), exits(0)},
     .files = {{"doc", "one\ntwo\n"}}},
    {.name = "PastedLinesRunOneByOne",
     .steps = {screen("@$ "), paste("echo one > f1\necho two\n"),
               screen("@$ echo one > f1\n@$ echo two\ntwo\n@$ "), keys("Up Up"),
               screen("@$ echo one > f1\n@$ echo two\ntwo\n@$ echo one > f1"), keys("C-u"),
               type("exit 3\r"), exits(3)},
     .files = {{"f1", "one\n"}}},
    // The lines pasted after a program's own are the program's, as the terminal has them: they
    // arrived while Readline had the terminal, so their Enter is still a carriage return.
    {.name = "ProgramReadsTheLinesPastedAfterIt",
     .steps = {screen("@$ "), paste("cat > got\nhello\nworld\n"), program("cat"), keys("C-d"),
               screen("@$ cat > got\n@$ "), keys("C-d"), exits(0)},
     .files = {{"got", "hello\rworld\r"}}},
    // Nothing of the old line may stay after or below the fresh prompt, and the rows of the old
    // line stay as they were.
    {.name = "CtrlCOnAWrappedLine",
     .columns = 50,
     .steps = {screen("@$ "), type(kWrapped.substr(3)), screen(kWrapped),
               keys("C-a Right Right Right"), screen(kWrapped, "@$ ech"), keys("C-c"),
               screen(kWrappedAfterCtrlC + "\n@$ "), type("echo ok\r"),
               screen(kWrappedAfterCtrlC + "\n@$ echo ok\nok\n@$ "), keys("C-d"), exits(0)}},
    {.name = "CtrlCOnAOneRowLine",
     .steps = {screen("@$ "), type("echo abc"), keys("C-a Right"), screen("@$ echo abc", "@$ e"),
               keys("C-c"), screen("@$ e{^C}cho abc\n@$ "), type("echo ok\r"),
               screen("@$ e{^C}cho abc\n@$ echo ok\nok\n@$ "), keys("C-d"), exits(0)}},
    // The resize lands while the shell waits for `sleep`: the next line must be wrapped at the
    // new width, also when it is drawn again after an edit at its start.
    {.name = "ResizeWhileAProgramRuns",
     .steps = {screen("@$ "), type("sleep 1\r"), program("sleep"), resize(50), still_runs("sleep"),
               screen("@$ sleep 1\n@$ "), type("echo" + kWords), keys("C-a M-f"), type("XX"),
               screen("@$ sleep 1\n@$ echoXX" + kWords, "@$ echoXX"), keys("C-e C-u C-d"),
               exits(0)}},
    {.name = "ResizeAtThePrompt",
     .columns = 50,
     .steps = {screen("@$ "), type("echo" + kWords), screen("@$ echo" + kWords), resize(40),
               screen("@$ echo" + kWords), keys("C-a M-f"), type("XX"),
               screen("@$ echoXX" + kWords, "@$ echoXX"), keys("C-e C-u C-d"), exits(0)}},
    // Stopped with half a line typed and brought back: the line is drawn again, and keys edit it
    // (the terminal does not echo them itself). Readline draws it again once the first key comes;
    // drawn at once is as good.
    {.name = "CtrlZAndFgUnderBash",
     .from_bash = true,
     .stops = true,
     .steps = {screen("outer$ "), type("$TQ_SHELL\r"), screen("outer$ $TQ_SHELL\n@$ "),
               type("echo hal"), screen("outer$ $TQ_SHELL\n@$ echo hal"), keys("C-z"),
               screen(kStopped), type("fg\r"),
               screen_either(kStopped + "fg\n$TQ_SHELL\n", kStopped + "fg\n$TQ_SHELL\n@$ echo hal"),
               keys("X"), screen(kStopped + "fg\n$TQ_SHELL\n@$ echo halX"), keys("Left Y"),
               screen(kStopped + "fg\n$TQ_SHELL\n@$ echo halYX", "@$ echo halY"), keys("Enter"),
               screen(kStopped + "fg\n$TQ_SHELL\n@$ echo halYX\nhalYX\n@$ "), keys("C-d"),
               // The shell ends without a word, so its parent's prompt may follow its own.
               cursor_row_ending("outer$ "), type("exit $?\r"), exits(0)}},

    // Ctrl-C ends whatever Readline is doing: the screen keeps what it showed, a fresh prompt
    // comes below it, and what is typed next is a new line. Enter after the Ctrl-C must not run
    // the line the search had found.
    {.name = "CtrlCEndsTheIncrementalSearch",
     .steps = {screen("@$ "), type("touch keep\rrm keep\rtouch keep\r"), screen(kHistory + "@$ "),
               keys("C-r"), type("rm"),
               screen(kHistory + "(reverse-i-search)`rm': rm keep", "(reverse-i-search)`rm': "),
               keys("C-c"), screen(kHistory + "(reverse-i-search)`rm': {^C}rm keep\n@$ "),
               type("ls keep\r"),
               screen(kHistory + "(reverse-i-search)`rm': {^C}rm keep\n@$ ls keep\nkeep\n@$ "),
               keys("C-r"), type("rm"), keys("C-c"),
               screen(kHistory + "(reverse-i-search)`rm': {^C}rm keep\n@$ ls keep\nkeep\n"
                                 "(reverse-i-search)`rm': {^C}rm keep\n@$ "),
               keys("Enter"),
               screen(kHistory + "(reverse-i-search)`rm': {^C}rm keep\n@$ ls keep\nkeep\n"
                                 "(reverse-i-search)`rm': {^C}rm keep\n@$ \n@$ "),
               type("exit 0\r"), exits(0)},
     .files = {{"keep", ""}}},
    {.name = "CtrlCEndsTheNonIncrementalSearch",
     .steps = {screen("@$ "), type("echo abc"), keys("M-p"), type("ec"), screen("@$ :ec"),
               keys("C-c"), screen("@$ :ec{^C}\n@$ "), type("echo ok\r"),
               screen("@$ :ec{^C}\n@$ echo ok\nok\n@$ "), keys("C-d"), exits(0)}},
    // The question stays on the screen, unanswered: the next line is not its answer.
    {.name = "CtrlCLeavesTheCompletionQuestion",
     .steps = {screen("@$ "), type("seq 1000 1149 | xargs touch\r"),
               screen("@$ seq 1000 1149 | xargs touch\n@$ "), type("cat 1"), keys("Tab Tab"),
               screen("@$ seq 1000 1149 | xargs touch\n@$ cat 1\n"
                      "Display all 150 possibilities? (y or n)"),
               keys("C-c"),
               screen("@$ seq 1000 1149 | xargs touch\n@$ cat 1\n"
                      "Display all 150 possibilities? (y or n){^C}\n@$ "),
               type("echo ok\r"),
               screen("@$ seq 1000 1149 | xargs touch\n@$ cat 1\n"
                      "Display all 150 possibilities? (y or n){^C}\n@$ echo ok\nok\n@$ "),
               keys("C-d"), exits(0)},
     .files = numbered_files(1000, 150)},
    {.name = "CtrlCLeavesTheCompletionPager",
     .rows = 12,
     .steps = {screen("@$ "), type("seq 1000 1199 | xargs touch\r"),
               screen("@$ seq 1000 1199 | xargs touch\n@$ "), type("cat 1"), keys("Tab Tab"),
               screen("@$ seq 1000 1199 | xargs touch\n@$ cat 1\n"
                      "Display all 200 possibilities? (y or n)"),
               keys("y"),
               screen("@$ seq 1000 1199 | xargs touch\n@$ cat 1\n"
                      "Display all 200 possibilities? (y or n)\n" +
                      listing_rows(1000, 200, 100, 11) + "--More--"),
               keys("C-c"),
               screen("@$ seq 1000 1199 | xargs touch\n@$ cat 1\n"
                      "Display all 200 possibilities? (y or n)\n" +
                      listing_rows(1000, 200, 100, 11) + "--More--{^C}\n@$ "),
               type("echo ok\r"),
               screen("@$ seq 1000 1199 | xargs touch\n@$ cat 1\n"
                      "Display all 200 possibilities? (y or n)\n" +
                      listing_rows(1000, 200, 100, 11) + "--More--{^C}\n@$ echo ok\nok\n@$ "),
               keys("C-d"), exits(0)},
     .files = numbered_files(1000, 200)},
    // Alt-5 waits for the key to repeat five times; after Ctrl-C it repeats nothing.
    {.name = "CtrlCEndsANumericArgument",
     .steps = {screen("@$ "), type("echo x"), keys("M-5"), screen("(arg: 5) echo x"), keys("C-c"),
               screen("(arg: 5) echo x{^C}\n@$ "), type("echo a\r"),
               screen("(arg: 5) echo x{^C}\n@$ echo a\na\n@$ "), keys("C-d"), exits(0)}},
    // Ctrl-X waits for the rest of its key sequence.
    {.name = "CtrlCEndsAKeySequence",
     .steps = {screen("@$ "), type("echo x"), keys("C-x"), keys("C-c"),
               screen("@$ echo x{^C}\n@$ "), type("echo a\r"),
               screen("@$ echo x{^C}\n@$ echo a\na\n@$ "), keys("C-d"), exits(0)}},
    // In vi's command mode, with an operator waiting for its motion, and without: the fresh line
    // is typed in insert mode.
    {.name = "CtrlCEndsViModes",
     .inputrc = "set editing-mode vi\n",
     .steps = {screen("@$ "), type("echo x"), keys("Escape"), screen("@$ echo x", "@$ echo "),
               type("d"), keys("C-c"), screen("@$ echo {^C}x\n@$ "), type("echo a\r"),
               screen("@$ echo {^C}x\n@$ echo a\na\n@$ "), type("echo y"), keys("Escape"),
               screen("@$ echo {^C}x\n@$ echo a\na\n@$ echo y", "@$ echo "), keys("C-c"),
               screen("@$ echo {^C}x\n@$ echo a\na\n@$ echo {^C}y\n@$ "), type("echo b\r"),
               screen("@$ echo {^C}x\n@$ echo a\na\n@$ echo {^C}y\n@$ echo b\nb\n@$ "), keys("C-d"),
               exits(0)}},
    // A dumb terminal shows a long line as one row scrolled sideways: Ctrl-C with the cursor
    // near its start leaves that row as it is, the prompt in view.
    {.name = "CtrlCOnALineScrolledSideways",
     .env = {"TERM=dumb"},
     .steps = {screen("@$ "), type(kLongWords), keys("C-a M-f M-f M-f"),
               screen("@$ " + kLongWords + "{>}", "@$ echo word10 word11"), keys("C-c"),
               screen("@$ echo word10 word11{^C}" + kLongWords.substr(18) + "{>}\n@$ "),
               type("echo ok\r"),
               screen("@$ echo word10 word11{^C}" + kLongWords.substr(18) +
                      "{>}\n@$ echo ok\nok\n@$ "),
               keys("C-d"), exits(0)}},
    // Stopped and continued from outside at the prompt: the line is drawn again over itself, once,
    // the cursor where it was.
    {.name = "StoppedAndContinuedAtThePrompt",
     .columns = 50,
     .steps = {screen("@$ "), type(kWrapped.substr(3)), keys("C-a Right Right Right"),
               screen(kWrapped, "@$ ech"), send_signal(SIGSTOP), send_signal(SIGCONT),
               screen(kWrapped, "@$ ech"), type("X"),
               screen("@$ echX" + kWrapped.substr(6), "@$ echX"), keys("BSpace Enter"),
               screen(kWrapped + "\n" + kWrapped.substr(8) + "\n@$ "), keys("C-d"), exits(0)}},

    // A program that leaves the terminal raw and without echo: the command line typed after it is
    // not shown (Readline keeps the user's echo setting), but the document after it ends at its
    // delimiter; this shell shows its lines, bash does not.
    {.name = "HereDocumentAfterAProgramLeftTheTerminalRaw",
     .made = {{"raw.sh", "stty raw -echo\n"}},
     .steps = {screen("@$ "), type("sh raw.sh\r"), screen("@$ sh raw.sh\n@$ "),
               type("cat << E > doc\r"),
               screen_either("@$ sh raw.sh\n@$ > ", "@$ sh raw.sh\n@$ \n> "), type("doc\r"),
               screen_either("@$ sh raw.sh\n@$ > doc\n> ", "@$ sh raw.sh\n@$ \n> \n> "),
               type("E\r"),
               screen_either("@$ sh raw.sh\n@$ > doc\n> E\n@$ ", "@$ sh raw.sh\n@$ \n> \n> \n@$ "),
               keys("C-d"), exits(0)},
     .files = {{"raw.sh", "stty raw -echo\n"}, {"doc", "doc\n"}}},
    // A program ended by a signal had no chance to put back what it changed: the terminal's modes
    // come back as they were before it, and `cat` shows what is typed and ends at Ctrl-D.
    {.name = "ModesComeBackAfterAProgramEndedBySignal",
     .made = {{"crash.sh", "stty raw -echo\nkill -PIPE $$\n"}},
     .steps = {screen("@$ "), type("sh crash.sh\r"), screen("@$ sh crash.sh\n@$ "), type("cat\r"),
               program("cat"), type("hello\r"), screen("@$ sh crash.sh\n@$ cat\nhello\nhello\n"),
               keys("C-d"), screen("@$ sh crash.sh\n@$ cat\nhello\nhello\n@$ "), keys("C-d"),
               exits(0)},
     .files = {{"crash.sh", "stty raw -echo\nkill -PIPE $$\n"}}},
    // A document line is no shorter than what was pasted (the terminal's own line mode cuts it at
    // 4095 bytes).
    {.name = "LongHereDocumentLine",
     .steps = {screen("@$ "),
               paste("cat << E > doc\n" + std::string(10000, 'x') + "\nE\nwc -c doc\n"),
               screen("@$ cat << E > doc\n> " + std::string(10000, 'x') +
                      "\n> E\n@$ wc -c doc\n10001 doc\n@$ "),
               keys("C-d"), exits(0)},
     .files = {{"doc", std::string(10000, 'x') + "\n"}}},
    // Standard input left non-blocking by a program: `cat` waits for its input, as bash has it.
    {.name = "ProgramAfterInputLeftNonBlocking",
     .made = {{"nb.pl",
               "use Fcntl;\nfcntl(STDIN, F_SETFL, fcntl(STDIN, F_GETFL, 0) | O_NONBLOCK);\n"}},
     .steps = {screen("@$ "), type("perl nb.pl\r"), screen("@$ perl nb.pl\n@$ "), type("cat\r"),
               program("cat"), type("hello\r"), screen("@$ perl nb.pl\n@$ cat\nhello\nhello\n"),
               keys("C-d"), screen("@$ perl nb.pl\n@$ cat\nhello\nhello\n@$ "), keys("C-d"),
               exits(0)},
     .files = {{"nb.pl",
                "use Fcntl;\nfcntl(STDIN, F_SETFL, fcntl(STDIN, F_GETFL, 0) | O_NONBLOCK);\n"}}},
    // A program that left bracketed paste on: this shell switches it off before its prompt, so
    // the two lines pasted run one by one as they come; bash takes the paste as one text and runs
    // both lines at Enter.
    {.name = "PasteAfterAProgramLeftBracketedPasteOn",
     .made = {{"on.sh", kPasteOn}},
     .steps = {screen("@$ "), type("sh on.sh\r"), screen("@$ sh on.sh\n@$ "),
               paste_bracketed("echo pa > fa\necho pb > fb\n"),
               screen_either("@$ sh on.sh\n@$ echo pa > fa\n@$ echo pb > fb\n@$ ",
                             "@$ sh on.sh\n@$ echo pa > fa\necho pb > fb\n"),
               keys("Enter"),
               screen_either("@$ sh on.sh\n@$ echo pa > fa\n@$ echo pb > fb\n@$ \n@$ ",
                             "@$ sh on.sh\n@$ echo pa > fa\necho pb > fb\n@$ "),
               type("exit 0\r"), exits(0)},
     .files = {{"on.sh", kPasteOn}, {"fa", "pa\n"}, {"fb", "pb\n"}}},
};

// ---------------------------------------------------------------------------------------------

const char *peer_setting() {
    const char *peer = std::getenv("TQ_TMUX_PEER");
    return peer && *peer ? peer : nullptr;
}

bool against_bash() {
    return peer_setting() && std::strcmp(peer_setting(), "bash") == 0;
}

// bash stands in for the shell when the table is checked against it. As the shell started from
// bash it is a loop reading lines with Readline: an interactive bash ignores Ctrl-Z at its own
// prompt.
constexpr const char *kBash = "/bin/bash";
constexpr const char *kReadlineLoop =
    "while IFS= read -r -e -p \"$TQ_PROMPT\" line; do eval \"$line\"; done";

e2e::TmuxOptions options_for(const Case &c, const std::string &dir) {
    e2e::TmuxOptions options;
    options.columns = c.columns;
    options.rows = c.rows;
    options.cwd = dir;
    options.inputrc = c.inputrc;
    options.env = c.env;
    // bash leaves no history file in the directory.
    if (c.from_bash || against_bash()) options.env.push_back("HISTFILE=");
    if (c.from_bash) {
        options.outer = {kBash, "--norc", "--noprofile"};
        options.env.push_back("PS1=outer$ ");
    }
    if (against_bash()) {
        const std::string prompt = e2e::prompt_for(dir);
        if (c.from_bash) {
            options.shell = {kBash, "--norc", "--noprofile", "-c", kReadlineLoop};
            options.env.push_back("TQ_PROMPT=" + prompt);
        } else {
            options.shell = {kBash, "--norc", "--noprofile"};
            options.env.push_back("PS1=" + prompt);
        }
    }
    return options;
}

// The ways a line with a "{^X}" mark may show: without the echo, with it over the two characters
// at the mark, with it after the end of the line.
std::vector<std::string> echo_variants(const std::string &line) {
    const size_t mark = line.find("{^");
    if (mark == std::string::npos || mark + 4 > line.size() || line[mark + 3] != '}') return {line};
    const std::string echo = line.substr(mark + 1, 2);
    const std::string before = line.substr(0, mark);
    const std::string after = line.substr(mark + 4);
    return {before + after, before + echo + (after.size() > 2 ? after.substr(2) : ""),
            before + after + echo};
}

// A line ending in "{>}" as a dumb terminal shows it scrolled sideways: its first columns but
// two, then '>'.
std::string sideways(const std::string &line, int width) {
    constexpr std::string_view kMark = "{>}";
    if (!line.ends_with(kMark)) return line;
    const std::string text = line.substr(0, line.size() - kMark.size());
    const size_t shown = static_cast<size_t>(width) - 2;
    return text.size() > shown ? text.substr(0, shown) + ">" : text;
}

// `line` cut into rows of `width`, each without its trailing blanks.
std::vector<std::string> wrapped(const std::string &line, int width) {
    std::vector<std::string> rows;
    const size_t step = static_cast<size_t>(width);
    for (size_t at = 0; at == 0 || at < line.size(); at += step) {
        std::string row = line.substr(at, step);
        row.erase(row.find_last_not_of(' ') + 1);
        rows.push_back(row);
    }
    return rows;
}

struct ExpectedScreen {
    std::vector<std::string> rows;
    int cursor_x = 0;
    int cursor_y = 0;
};

// The screens `text` describes (one per way its echo marks may show), on a window `width` wide
// and `height` high; the cursor is after `cursor_after` or at the end of the last line.
std::vector<ExpectedScreen> screens_of(const std::string &text, const std::string &cursor_after,
                                       const std::string &dir, int width, int height) {
    std::vector<std::vector<std::string>> line_sets = {{}};
    std::istringstream lines(e2e::with_dir(text.c_str(), dir));
    std::string line;
    while (std::getline(lines, line)) {
        std::vector<std::vector<std::string>> grown;
        for (const auto &set : line_sets) {
            for (const std::string &variant : echo_variants(line)) {
                grown.push_back(set);
                grown.back().push_back(sideways(variant, width));
            }
        }
        line_sets = std::move(grown);
    }
    // A text ending in a newline ends with an empty line, where the cursor is.
    if (text.ends_with('\n')) {
        for (auto &set : line_sets)
            set.push_back("");
    }
    std::vector<ExpectedScreen> screens;
    for (const auto &set : line_sets) {
        ExpectedScreen expected;
        int last_line_row = 0;
        for (const std::string &each : set) {
            last_line_row = static_cast<int>(expected.rows.size());
            for (std::string &row : wrapped(each, width))
                expected.rows.push_back(std::move(row));
        }
        const size_t offset = cursor_after.empty()
                                  ? (set.empty() ? 0 : set.back().size())
                                  : e2e::with_dir(cursor_after.c_str(), dir).size();
        expected.cursor_y = last_line_row + static_cast<int>(offset) / width;
        expected.cursor_x = static_cast<int>(offset) % width;
        // The rows that ran past the last one pushed as many off the top.
        const int extra = static_cast<int>(expected.rows.size()) - height;
        if (extra > 0) {
            expected.rows.erase(expected.rows.begin(), expected.rows.begin() + extra);
            expected.cursor_y -= extra;
        }
        screens.push_back(std::move(expected));
    }
    return screens;
}

// Every screen `step` accepts.
std::vector<ExpectedScreen> expected_screens(const Step &step, const std::string &dir, int width,
                                             int height) {
    std::vector<ExpectedScreen> screens =
        screens_of(step.text, step.cursor_after, dir, width, height);
    if (!step.or_text.empty()) {
        for (ExpectedScreen &other : screens_of(step.or_text, "", dir, width, height))
            screens.push_back(std::move(other));
    }
    return screens;
}

bool shows(const e2e::TmuxScreen &screen, const ExpectedScreen &expected) {
    if (screen.cursor_x != expected.cursor_x || screen.cursor_y != expected.cursor_y) return false;
    for (size_t row = 0; row < screen.rows.size(); ++row) {
        const std::string want = row < expected.rows.size() ? expected.rows[row] : "";
        if (screen.rows[row] != want) return false;
    }
    return screen.rows.size() >= expected.rows.size();
}

std::string describe(const ExpectedScreen &expected) {
    std::string text = "cursor at column " + std::to_string(expected.cursor_x) + " of row " +
                       std::to_string(expected.cursor_y) + ":\n";
    for (size_t row = 0; row < expected.rows.size(); ++row)
        text += "  " + std::to_string(row) + " |" + expected.rows[row] + "|\n";
    return text;
}

std::string printable(const std::string &text) {
    std::string shown;
    for (const char c : text) {
        if (c == '\r')
            shown += "\\r";
        else if (c == '\n')
            shown += "\\n";
        else
            shown += c;
    }
    return shown;
}

std::string describe(const Step &step) {
    constexpr const char *kNames[] = {
        "type",       "keys",   "paste",      "paste_bracketed",   "resize",
        "signal",     "screen", "cursor_row", "cursor_row_ending", "program",
        "still_runs", "exits"};
    static_assert(std::size(kNames) == static_cast<size_t>(Act::exits) + 1, "a name for each Act");
    std::string text = kNames[static_cast<int>(step.act)];
    if (!step.text.empty()) text += " \"" + printable(step.text) + "\"";
    if (step.act == Act::resize || step.act == Act::signal || step.act == Act::exits)
        text += " " + std::to_string(step.number);
    return text;
}

// Carries out one step; false, reported, when it did not come about.
bool run_step(e2e::TmuxSession &session, const Step &step) {
    switch (step.act) {
        case Act::type:
            session.type(step.text);
            return true;
        case Act::keys:
            session.keys(step.text);
            return true;
        case Act::paste:
            session.paste(step.text);
            return true;
        case Act::paste_bracketed:
            session.paste_bracketed(step.text);
            return true;
        case Act::resize:
            return session.resize(step.number, session.rows());
        case Act::signal:
            session.send_signal(step.number);
            return true;
        case Act::screen: {
            const std::vector<ExpectedScreen> screens =
                expected_screens(step, session.dir(), session.columns(), session.rows());
            e2e::TmuxScreen last;
            const bool held = session.wait_for(
                [&](const e2e::TmuxScreen &now) {
                    for (const ExpectedScreen &expected : screens) {
                        if (shows(now, expected)) return true;
                    }
                    return false;
                },
                5000, &last);
            if (!held) {
                ADD_FAILURE() << "expected " << describe(screens.front())
                              << (screens.size() > 1
                                      ? "(or with a key's echo, or the other screen)\n"
                                      : "")
                              << "got " << last.describe();
            }
            return held;
        }
        case Act::cursor_row:
        case Act::cursor_row_ending: {
            const std::string row = e2e::with_dir(step.text.c_str(), session.dir());
            std::string trimmed = row;
            trimmed.erase(trimmed.find_last_not_of(' ') + 1);
            const bool whole = step.act == Act::cursor_row;
            e2e::TmuxScreen last;
            const bool held = session.wait_for(
                [&](const e2e::TmuxScreen &now) {
                    if (now.cursor_y >= static_cast<int>(now.rows.size())) return false;
                    const std::string &at = now.rows[static_cast<size_t>(now.cursor_y)];
                    const size_t start =
                        whole ? 0 : at.size() - std::min(at.size(), trimmed.size());
                    return (whole ? at == trimmed : at.ends_with(trimmed)) &&
                           now.cursor_x == static_cast<int>(start + row.size());
                },
                5000, &last);
            if (!held)
                ADD_FAILURE() << "no row |" << row << "| at the cursor; got " << last.describe();
            return held;
        }
        case Act::program:
            if (session.wait_for_program(step.text)) return true;
            ADD_FAILURE() << step.text << " never ran; " << session.screen().describe();
            return false;
        case Act::still_runs:
            if (session.wait_for_program(step.text, 0)) return true;
            ADD_FAILURE() << step.text << " ended before the step could be taken while it ran";
            return false;
        case Act::exits: {
            const int status = session.wait_exit();
            EXPECT_EQ(status, step.number) << session.screen().describe();
            return status == step.number;
        }
    }
    return false;
}

void check_files(const std::string &dir, const std::vector<File> &files) {
    std::vector<std::string> found, expected;
    std::error_code ec;
    for (const auto &entry : std::filesystem::directory_iterator(dir, ec))
        found.push_back(entry.path().filename().string());
    for (const File &file : files) {
        expected.push_back(file.name);
        EXPECT_EQ(e2e::read_file(dir + "/" + file.name), file.content) << file.name;
    }
    std::sort(found.begin(), found.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(found, expected) << "the files in the shell's directory";
}

// Each case is a test of its own, so the cases run in parallel and one waiting for the mend is
// skipped alone.
class RealTerminal : public ::testing::TestWithParam<Case> {};

TEST_P(RealTerminal, ScreenShowsWhatTheUserMustSee) {
    const Case &c = GetParam();
    if (peer_setting() && !against_bash())
        FAIL() << "TQ_TMUX_PEER names no peer this table knows (bash): " << peer_setting();
    if (c.stops && e2e::under_valgrind())
        GTEST_SKIP() << "under Valgrind Ctrl-Z does not stop the program (seen with cat as well)";
    e2e::TempDir dir;
    for (const File &file : c.made)
        dir.write(file.name, file.content);
    {
        e2e::TmuxSession session(options_for(c, dir.path()));
        ASSERT_TRUE(session.started());
        for (size_t at = 0; at < c.steps.size(); ++at) {
            SCOPED_TRACE("step " + std::to_string(at + 1) + ", " + describe(c.steps[at]));
            if (!run_step(session, c.steps[at])) break;
        }
    }
    check_files(dir.path(), c.files);
}

INSTANTIATE_TEST_SUITE_P(Cases, RealTerminal, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case> &info) {
                             return info.param.name;
                         });

}  // namespace
