/*
 * Prepares a fuzz run and reports the invariants it breaks. start() gives reports a descriptor of
 * their own and rebuilds the argument list; line_of() and quote_states() turn input bytes into a
 * line and its quoting. A failed comparison goes through fail(), which writes with report() and
 * then aborts, so nothing after it runs. Until start() has replaced the shared report descriptor,
 * reports go to descriptor 2.
 */
#include "fuzz_support.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>

namespace fuzz {

namespace {

int report_fd = 2;

void report(const std::string &text) {
    size_t done = 0;
    // write() may take only part of the text, so the rest is sent again; an error ends the report
    // quietly.
    while (done < text.size()) {
        const ssize_t written = write(report_fd, text.data() + done, text.size() - done);
        if (written <= 0) return;
        done += static_cast<size_t>(written);
    }
}

// The line as a C literal, so spaces, tabs and control bytes show.
std::string escaped(const std::string &text) {
    std::string out = "\"";
    // Unsigned, so byte 0xe9 prints as \xe9 and is not sign-extended into more digits.
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c >= 0x20 && c < 0x7f) {
            out += static_cast<char>(c);
        } else {
            char code[8];
            std::snprintf(code, sizeof code, "\\x%02x", c);
            out += code;
        }
    }
    return out + "\"";
}

// What the exception that ended the target said, then abort() so libFuzzer keeps the input.
[[noreturn]] void report_uncaught() {
    std::string what = "an exception of no known type";
    try {
        // Null when terminate was called without an exception; the default text then stays.
        if (const std::exception_ptr thrown = std::current_exception())
            std::rethrow_exception(thrown);
    } catch (const std::exception &error) {
        what = error.what();
    } catch (...) {
    }
    report("\nuncaught exception: " + what + "\n");
    std::abort();
}

}  // namespace

void start(int *argc, char ***argv, std::initializer_list<const char *> flags) {
    // The copy gets a number of 3 or more, clear of the standard descriptors; if copying fails,
    // reports stay on 2.
    const int copy = fcntl(2, F_DUPFD_CLOEXEC, 3);
    if (copy >= 0) report_fd = copy;
    std::set_terminate(report_uncaught);
    // libFuzzer keeps its own copies of both descriptors and puts /dev/null on 1 and 2, so the
    // shell's diagnostics and prompts do not drown its reports.
    static std::vector<char *> args;
    static const char kSilence[] = "-close_fd_mask=3";
    // The table is static because *argv points into it after the return.
    args.push_back((*argv)[0]);
    args.push_back(const_cast<char *>(kSilence));
    for (const char *flag : flags)
        args.push_back(const_cast<char *>(flag));
    for (int i = 1; i < *argc; ++i)
        args.push_back((*argv)[i]);
    args.push_back(nullptr);
    *argc = static_cast<int>(args.size() - 1);
    *argv = args.data();
}

std::string line_of(const uint8_t *data, size_t size) {
    const char *bytes = reinterpret_cast<const char *>(data);
    return std::string(bytes, strnlen(bytes, size));
}

std::vector<int> quote_states(const std::string &line) {
    std::vector<int> states(line.size() + 1);
    int state = 0;
    for (size_t i = 0; i < line.size(); ++i) {
        states[i] = state;
        // A quote character of the other kind is plain text inside quotes: a'"'b gives
        // 0,0,1,1,0,0, the last for the end.
        if (line[i] == '\'' && state != 2) state = state == 1 ? 0 : 1;
        if (line[i] == '"' && state != 1) state = state == 2 ? 0 : 2;
    }
    states[line.size()] = state;
    return states;
}

void fail(const char *what, const std::string &line, const std::string &detail) {
    report("\ninvariant broken: " + std::string(what) + "\n  line: " + escaped(line) + "\n");
    if (!detail.empty()) report(detail);
    std::abort();
}

void check_equal(const std::string &got, const std::string &want, const char *what,
                 const std::string &line) {
    if (got != want)
        fail(what, line, "  got:  " + escaped(got) + "\n  want: " + escaped(want) + "\n");
}

}  // namespace fuzz
