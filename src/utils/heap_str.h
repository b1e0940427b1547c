#pragma once

#include <cstdlib>
#include <memory>

// Owner of a heap string for the length of a scope: released with free on every path out.
using heap_str = std::unique_ptr<char, decltype(&std::free)>;
