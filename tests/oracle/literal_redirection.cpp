/*
 * Lists or removes the redirections of one operator character by cutting the text into words at
 * unquoted spaces. quote_states feeds words_of, and both public functions work on its spans: a
 * word that starts with the operator is paired with the word after it. Removal recomputes the
 * spans after each erased pair, since the offsets behind it have shifted.
 */
#include "literal_redirection.h"

#include <cstddef>
#include <vector>

namespace oracle {

namespace {

// Half-open range: end is one past the word's last character.
struct Span {
    size_t start;
    size_t end;
};

// Quote state of every position of `text`, each one the state after the characters before it.
std::vector<int> quote_states(const std::string &text) {
    std::vector<int> states(text.size() + 1, 0);
    bool in_single = false;
    bool in_double = false;
    for (size_t i = 0; i < text.size(); ++i) {
        // 0 is outside quotes, 1 in single, 2 in double. An opening quote still has 0 and a
        // closing one its stretch's state: a'b' gives 0 0 1 1 0.
        states[i] = in_single + 2 * in_double;
        if (text[i] == '"' && !in_single) in_double = !in_double;
        if (text[i] == '\'' && !in_double) in_single = !in_single;
    }
    states[text.size()] = in_single + 2 * in_double;
    return states;
}

// The words of `text` between spaces standing outside quotes.
std::vector<Span> words_of(const std::string &text) {
    const std::vector<int> states = quote_states(text);
    std::vector<Span> words;
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && text[i] == ' ')
            ++i;
        if (i == text.size()) break;
        const size_t start = i;
        while (i < text.size() && !(text[i] == ' ' && states[i] == 0))
            ++i;
        words.push_back({start, i});
    }
    return words;
}

}  // namespace

std::vector<LiteralRedirection> literal_redirections(const std::string &piece, char op) {
    const std::vector<Span> words = words_of(piece);
    auto text_of = [&piece](Span word) { return piece.substr(word.start, word.end - word.start); };
    std::vector<LiteralRedirection> found;
    for (size_t i = 0; i < words.size(); ++i) {
        if (piece[words[i].start] != op) continue;
        LiteralRedirection redirection;
        redirection.op_word = text_of(words[i]);
        if (i + 1 < words.size()) {
            redirection.file_word = text_of(words[i + 1]);
            redirection.has_file_word = true;
        }
        found.push_back(redirection);
        // The file word is consumed with its operator, even if it starts with op itself: "< < a"
        // gives one redirection.
        ++i;
    }
    return found;
}

std::string literal_remove_redirections(const std::string &piece, char op) {
    std::string text = piece;
    size_t first_unseen = 0;
    for (;;) {
        const std::vector<Span> words = words_of(text);
        size_t i = first_unseen;
        while (i < words.size() && text[words[i].start] != op)
            ++i;
        // An operator that is the last word has no file word and stays in the text.
        if (i + 1 >= words.size()) break;
        size_t from = words[i].start;
        size_t to = words[i + 1].end;
        // One neighbouring space goes with the pair, the one before if there is one: "cat < in -e"
        // becomes "cat -e", and "< in cat" becomes "cat".
        if (from > 0 && text[from - 1] == ' ')
            --from;
        else if (to < text.size() && text[to] == ' ')
            ++to;
        text.erase(from, to - from);
        // The words before the removed pair are untouched; the next candidate takes its place.
        first_unseen = i;
    }
    return text;
}

}  // namespace oracle
