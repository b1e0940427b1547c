#pragma once

// The removal of redirection words done the slow, literal way: one redirection at a time, the
// whole text shifted after each. Compiled into tests only, as the reference the one-pass removal
// is compared with.

#include <string>

namespace oracle {

// `piece` without its operator words beginning with `op` that have a file word: for each, in
// order, the operator word, the file word, what lies between them, and one more space (the one
// right before the operator word if there is one, else the one right after the file word).
std::string literal_remove_redirections(const std::string &piece, char op);

}  // namespace oracle
