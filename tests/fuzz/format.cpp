// The formatter on every line the syntax checks accept: each unquoted operator run stands between
// single spaces (none before one that begins the line, none after one that ends it), no two
// unquoted spaces follow each other and none ends the line, a leading space stays one, quoted
// text is unchanged, only unquoted spaces are added or removed, a second pass changes nothing, the
// checks still accept the result, and the literal formatter gives the same line.

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "format/format.h"
#include "fuzz_support.h"
#include "oracle/literal_lines.h"
#include "syntax/syntax.h"
#include "utils/heap_str.h"

namespace {

bool is_operator(char c) {
    return c == '<' || c == '>' || c == '|';
}

bool accepted(const std::string &line) {
    t_data shell{};
    return tq_syntax_verif(&shell, line.c_str()) == 0;
}

std::string formatted(const std::string &line) {
    heap_str result{tq_formater(line.c_str()), &std::free};
    if (!result) fuzz::fail("the formatter gave no line", line);
    return result.get();
}

// The line without its unquoted spaces: what the formatter must leave as it found it.
std::string without_free_spaces(const std::string &line) {
    const std::vector<int> states = fuzz::quote_states(line);
    std::string kept;
    for (size_t i = 0; i < line.size(); ++i)
        if (line[i] != ' ' || states[i] != 0) kept += line[i];
    return kept;
}

// The quoted stretches of the line, each with its two quote characters.
std::vector<std::string> quoted_stretches(const std::string &line) {
    const std::vector<int> states = fuzz::quote_states(line);
    std::vector<std::string> stretches;
    for (size_t i = 0; i < line.size(); ++i) {
        if (states[i + 1] == 0 || states[i] != 0) continue;
        size_t end = i + 1;
        while (states[end] != 0)
            ++end;
        stretches.push_back(line.substr(i, end - i));
        i = end - 1;
    }
    return stretches;
}

void check_spacing(const std::string &out, const std::string &line) {
    const std::vector<int> states = fuzz::quote_states(out);
    for (size_t i = 0; i < out.size(); ++i) {
        if (states[i] != 0) continue;
        if (out[i] == ' ') {
            fuzz::check(i + 1 < out.size(), "the formatted line ends with a space", line);
            fuzz::check(out[i + 1] != ' ', "two unquoted spaces in a row", line);
            continue;
        }
        if (!is_operator(out[i])) continue;
        size_t end = i;
        while (end < out.size() && out[end] == out[i])
            ++end;
        fuzz::check(i == 0 || out[i - 1] == ' ', "an operator run without a space before it", line);
        fuzz::check(end == out.size() || out[end] == ' ',
                    "an operator run without a space after it", line);
        i = end - 1;
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) {
    fuzz::start(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string line = fuzz::line_of(data, size);
    if (!accepted(line)) return 0;
    const std::string out = formatted(line);

    check_spacing(out, line);
    fuzz::check((out[0] == ' ') == (line[0] == ' '), "a leading space was added or lost", line);
    fuzz::check_equal(without_free_spaces(out), without_free_spaces(line),
                      "something besides unquoted spaces changed", line);
    fuzz::check(quoted_stretches(out) == quoted_stretches(line), "quoted text changed", line);
    fuzz::check_equal(formatted(out), out, "formatting twice changes the line", line);
    fuzz::check(accepted(out), "the checks refuse the formatted line", line);
    fuzz::check_equal(out, literal::formater(line.c_str()), "differs from the literal formatter",
                      line);
    return 0;
}
