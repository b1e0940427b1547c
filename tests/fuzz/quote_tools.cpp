// The quote-aware text tools on arbitrary text. The quote state agrees with a running state at
// every position; the quote-aware split at `|`, at a space and at a separator the input picks
// gives the non-empty stretches between unquoted separators, in order, that laid back over the
// text cover exactly what is not a separator; the quote remover drops exactly the quote characters
// that open and close a quoted stretch, keeps one left open, and changes nothing more on text with
// a single kind of quote. Each is also held to its literal version.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "libtqx/extra/extra.h"
#include "oracle/literal_lines.h"
#include "utils/utils.h"

namespace {

// Every position of a short text, and on a long one the positions around each quote character and
// a sample of the rest: each tq_is_in_quote call rescans from the start.
std::vector<size_t> probe_positions(const std::string &text) {
    std::vector<size_t> positions;
    for (size_t i = 0; i <= text.size() + 2; ++i) {
        const bool near_quote =
            (i < text.size() && (text[i] == '\'' || text[i] == '"')) ||
            (i > 0 && i <= text.size() && (text[i - 1] == '\'' || text[i - 1] == '"'));
        if (text.size() <= 256 || near_quote || i % 61 == 0 || i >= text.size())
            positions.push_back(i);
    }
    return positions;
}

void check_quote_state(const std::string &text, const std::vector<int> &states) {
    for (size_t i : probe_positions(text)) {
        const int want = states[i < text.size() ? i : text.size()];
        fuzz::check(tq_is_in_quote(text.c_str(), i) == want,
                    "tq_is_in_quote against a running state", text);
    }
    int state = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        state = tq_quote_step(state, text[i]);
        fuzz::check(state == states[i + 1], "tq_quote_step against a running state", text);
    }
}

std::vector<std::string> split(const std::string &text, char separator) {
    char **table = tq_split_quoted(text.c_str(), separator);
    if (!table) fuzz::fail("tq_split_quoted gave no table", text);
    std::vector<std::string> pieces;
    for (size_t i = 0; table[i]; ++i)
        pieces.emplace_back(table[i]);
    tq_freer_tab(table);
    return pieces;
}

void check_split(const std::string &text, const std::vector<int> &states, char separator) {
    const std::vector<std::string> pieces = split(text, separator);
    fuzz::check(pieces.size() == tq_seglen_quoted(text.c_str(), separator),
                "tq_seglen_quoted miscounts the pieces", text);
    fuzz::check(pieces == literal::split_quoted(text.c_str(), separator),
                "the split differs from the literal one", text);
    // Laid back in order, separated by runs of separators, the pieces must rebuild the text; a
    // piece ends only at an unquoted separator or at the end.
    auto separator_at = [&](size_t at) { return text[at] == separator && states[at] == 0; };
    size_t at = 0;
    for (const std::string &piece : pieces) {
        while (at < text.size() && text[at] == separator)
            ++at;
        fuzz::check(!piece.empty(), "an empty piece", text);
        fuzz::check(text.compare(at, piece.size(), piece) == 0, "a piece is not the next stretch",
                    text);
        for (size_t i = at; i < at + piece.size(); ++i)
            fuzz::check(!separator_at(i), "a piece holds an unquoted separator", text);
        at += piece.size();
        fuzz::check(at == text.size() || separator_at(at), "a piece stops short of a separator",
                    text);
    }
    while (at < text.size() && text[at] == separator)
        ++at;
    fuzz::check(at == text.size(), "text after the last piece is lost", text);
}

std::string removed(const std::string &text) {
    std::vector<char> buffer(text.begin(), text.end());
    buffer.push_back('\0');
    char *result = tq_quote_remover(buffer.data());
    fuzz::check(result == buffer.data(), "tq_quote_remover returns another string", text);
    return result;
}

// The text without the quote characters that open or close a quoted stretch; the one opening a
// stretch left open stays.
std::string without_pair_quotes(const std::string &text, const std::vector<int> &states) {
    size_t left_open = std::string::npos;
    if (states.back() != 0) {
        left_open = text.size() - 1;
        while (states[left_open] != 0)
            --left_open;
    }
    std::string kept;
    for (size_t i = 0; i < text.size(); ++i)
        if (states[i] == states[i + 1] || i == left_open) kept += text[i];
    return kept;
}

void check_quote_remover(const std::string &text, const std::vector<int> &states) {
    const std::string result = removed(text);
    fuzz::check_equal(result, without_pair_quotes(text, states),
                      "not exactly the pair quotes removed", text);
    fuzz::check_equal(result, literal::quote_remover(text), "differs from the literal remover",
                      text);
    // With one kind of quote every pair goes and at most one unmatched quote stays, which a second
    // pass must leave alone.
    const bool one_kind =
        text.find('\'') == std::string::npos || text.find('"') == std::string::npos;
    if (one_kind) fuzz::check_equal(removed(result), result, "a second pass changes more", text);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) {
    fuzz::start(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // The first byte picks one more separator; the rest is the text.
    const char picked = size > 0 ? static_cast<char>(data[0]) : '|';
    const std::string text = size > 0 ? fuzz::line_of(data + 1, size - 1) : "";
    const std::vector<int> states = fuzz::quote_states(text);

    check_quote_state(text, states);
    check_split(text, states, '|');
    check_split(text, states, ' ');
    if (picked != '\'' && picked != '"') check_split(text, states, picked);
    check_quote_remover(text, states);
    return 0;
}
