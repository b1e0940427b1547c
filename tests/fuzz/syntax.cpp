// The syntax checks on arbitrary raw lines: a line they let through has its quotes closed,
// something besides spaces, every pipe between two commands and no run of three `<` or `>`; a
// refused line sets the status to 2 and prints at most the first failing check's diagnostic,
// byte for byte what the literal checks print.

#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "oracle/literal_lines.h"
#include "support/capture.h"
#include "syntax/syntax.h"

namespace {

constexpr int kUntouchedStatus = 77;

bool is_blank(const std::string &text) {
    return text.find_first_not_of(' ') == std::string::npos;
}

// Some stretch between unquoted pipes (or the line's ends) holds nothing but spaces.
bool has_lonely_pipe(const std::string &line, const std::vector<int> &states) {
    size_t start = 0;
    for (size_t i = 0; i <= line.size(); ++i) {
        if (i < line.size() && (line[i] != '|' || states[i] != 0)) continue;
        if (is_blank(line.substr(start, i - start))) return true;
        start = i + 1;
    }
    return false;
}

// First unquoted run of three or more of the same `<` or `>`, empty when there is none.
std::string long_redirection_run(const std::string &line, const std::vector<int> &states) {
    for (size_t i = 0; i < line.size(); ++i) {
        if (states[i] != 0 || (line[i] != '<' && line[i] != '>')) continue;
        size_t end = i;
        while (end < line.size() && line[end] == line[i])
            ++end;
        if (end - i >= 3) return line.substr(i, end - i);
        i = end - 1;
    }
    return "";
}

// What the checks must decide, worked out from their definitions: refused or not, and the
// diagnostic of the first check that fails.
literal::Verdict expected_verdict(const std::string &line) {
    const std::vector<int> states = fuzz::quote_states(line);
    literal::Verdict verdict;
    verdict.refused = true;
    if (states.back() != 0) {
        verdict.diagnostic = "tarvoline: Quote is not closed\n";
    } else if (is_blank(line)) {
        // Nothing to run and nothing went wrong: refused in silence.
    } else if (has_lonely_pipe(line, states)) {
        verdict.diagnostic =
            "tarvoline: Pipe must be followed and preced by a command or redirection\n";
    } else if (const std::string run = long_redirection_run(line, states); !run.empty()) {
        verdict.diagnostic = "tarvoline: too many " + run + " in a row\n";
    } else {
        verdict.refused = false;
    }
    return verdict;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) {
    fuzz::start(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string line = fuzz::line_of(data, size);
    const std::string raw = line;
    t_data shell{};
    shell.exit_code = kUntouchedStatus;

    support::Capture errors(STDERR_FILENO);
    const int refused = tq_syntax_verif(&shell, raw.c_str());
    const std::string diagnostic = errors.take();

    fuzz::check_equal(raw, line, "the checks changed the line", line);
    fuzz::check(refused == 0 || refused == 1, "the result is neither 0 nor 1", line);

    const literal::Verdict literal = literal::syntax_verif(line.c_str());
    fuzz::check(literal.refused == (refused == 1), "the literal checks decide otherwise", line);
    fuzz::check_equal(diagnostic, literal.diagnostic, "another diagnostic than the literal one",
                      line);

    const literal::Verdict expected = expected_verdict(line);
    fuzz::check(expected.refused == (refused == 1), "refused or accepted against the rules", line);
    fuzz::check_equal(diagnostic, expected.diagnostic, "not the first failing check's diagnostic",
                      line);
    if (refused)
        fuzz::check(shell.exit_code == 2, "a refused line leaves a status other than 2", line);
    else
        fuzz::check(shell.exit_code == kUntouchedStatus, "an accepted line changed the status",
                    line);
    return 0;
}
