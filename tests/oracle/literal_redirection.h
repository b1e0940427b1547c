#pragma once

// The removal of redirection words done the slow, literal way: one redirection at a time, the
// whole text shifted after each. Compiled into tests only, as the reference the one-pass removal
// is compared with.

#include <string>
#include <vector>

namespace oracle {

// One redirection of a piece as the literal reading finds it.
struct LiteralRedirection {
    std::string op_word;
    std::string file_word;  // the word after the operator; none when the operator ends the piece
    bool has_file_word = false;
};

// The operator words beginning with `op` of `piece`, in order, found by splitting the piece into
// its words and looking at each: an operator takes the next word as its file word, which is never
// an operator itself, and one that ends the piece is the last found.
std::vector<LiteralRedirection> literal_redirections(const std::string &piece, char op);

// `piece` without its operator words beginning with `op` that have a file word: for each, in
// order, the operator word, the file word, what lies between them, and one more space (the one
// right before the operator word if there is one, else the one right after the file word).
std::string literal_remove_redirections(const std::string &piece, char op);

}  // namespace oracle
