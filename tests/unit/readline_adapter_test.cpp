// The Readline adapter chooses by the kind of standard input once, at start-up: on a terminal
// every hook is the shell's and Readline keeps its own display, which reads the terminal's
// capabilities; without one readline() is never called, so none of the shell's hooks is given to
// Readline, and its start-up reads no terminal database (a display of the shell's own stands in).
// Each kind runs in a fresh process, as the shell starts once.

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <readline/readline.h>

#include <gtest/gtest.h>

#include "completion/completion.h"
#include "input/input.h"
#include "readline_adapter/readline_adapter.h"
#include "terminal/terminal.h"
#include "test_support.h"

// Readline's start-up reads the terminal database through this call: counted.
int database_reads = 0;

extern "C" int tgetent(char *buffer, const char *name) {
    ++database_reads;
    static auto *const real =
        reinterpret_cast<int (*)(char *, const char *)>(dlsym(RTLD_NEXT, "tgetent"));
    return real ? real(buffer, name) : -1;
}

namespace {

enum class Feed { file, pipe, terminal };

// What Readline was given, one word per hook or setting that is the shell's, in the adapter's
// terms; the display and the database last.
std::string what_readline_was_given() {
    std::string given;
    const auto note = [&given](bool shells, const char *name) {
        if (shells) given += std::string(given.empty() ? "" : " ") + name;
    };
    note(rl_getc_function == tq_input_getc, "getc");
    note(rl_input_available_hook == tq_input_available, "input-available");
    note(rl_prep_term_function != rl_prep_terminal, "prep");
    note(rl_deprep_term_function != rl_deprep_terminal, "deprep");
    note(rl_startup_hook == tq_terminal_line_starts, "start-up");
    note(rl_signal_event_hook == tq_terminal_after_signal, "signal-event");
    note(rl_pre_input_hook != nullptr, "pre-input");
    note(rl_completion_display_matches_hook == tq_input_show_matches, "matches-display");
    note(rl_attempted_completion_function == tq_completion_matches, "completion");
    note(rl_completer_word_break_characters == kCompletionWordBreaks, "word-breaks");
    note(rl_directory_rewrite_hook == tq_completion_directory, "directory");
    note(rl_redisplay_function == rl_redisplay, "readline-display");
    note(database_reads > 0, "database-read");
    note(std::strcmp(rl_readline_name, "tarvoline") == 0, "name");
    note(rl_catch_signals == 0, "own-signals");
    return given;
}

// Standard input of the kind asked for, in the child.
void give_input(Feed feed, const std::string &dir) {
    if (feed == Feed::terminal) {
        const int controller = posix_openpt(O_RDWR | O_NOCTTY);
        if (controller < 0 || grantpt(controller) != 0 || unlockpt(controller) != 0) _exit(90);
        const char *name = ptsname(controller);
        // A session of its own, whose controlling terminal the pseudo-terminal becomes.
        if (!name || setsid() < 0) _exit(91);
        const int terminal = open(name, O_RDWR);
        if (terminal < 0 || dup2(terminal, 0) < 0) _exit(92);
        return;
    }
    if (feed == Feed::file) {
        const std::string path = dir + "/in";
        FILE *in = fopen(path.c_str(), "w");
        if (!in) _exit(93);
        fputs("echo\n", in);
        fclose(in);
        if (!freopen(path.c_str(), "r", stdin)) _exit(94);
        return;
    }
    int ends[2];
    if (pipe(ends) != 0 || write(ends[1], "echo\n", 5) != 5) _exit(95);
    close(ends[1]);
    dup2(ends[0], 0);
    close(ends[0]);
}

struct Case {
    const char *name;
    Feed feed;
    const char *given;
};

constexpr const char kNothingOfTheShells[] = "name own-signals";
constexpr const char kEverything[] =
    "getc input-available prep deprep start-up signal-event matches-display completion "
    "word-breaks directory readline-display database-read name own-signals";

constexpr Case kCases[] = {
    {"a file", Feed::file, kNothingOfTheShells},
    {"a pipe", Feed::pipe, kNothingOfTheShells},
    {"a terminal", Feed::terminal, kEverything},
};

TEST(ReadlineAdapter, TheShellsHooksOnlyOnATerminal) {
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.name);
        const support::TempDir dir;
        int report[2];
        ASSERT_EQ(pipe(report), 0);
        fflush(nullptr);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            alarm(10);
            close(report[0]);
            // A terminal the database knows, so that only the kind of input decides.
            setenv("TERM", "xterm", 1);
            setenv("INPUTRC", "/dev/null", 1);
            give_input(c.feed, dir.path());
            if (!freopen("/dev/null", "w", stdout)) _exit(96);
            tq_readline_start();
            const std::string given = what_readline_was_given();
            if (write(report[1], given.data(), given.size()) != static_cast<ssize_t>(given.size()))
                _exit(97);
            _exit(0);
        }
        close(report[1]);
        const std::string given = test_support::read_all(report[0]);
        close(report[0]);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status)) << status;
        ASSERT_EQ(WEXITSTATUS(status), 0);
        EXPECT_EQ(given, c.given);
    }
}

}  // namespace
