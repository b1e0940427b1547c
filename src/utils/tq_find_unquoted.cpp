#include <cstring>

#include "utils/utils.h"

namespace {

// The bytes a walk outside quotes must stop at: the one looked for, a quote, the terminator.
struct Stops {
    bool at[256] = {};
};

constexpr Stops stops_for(char c) {
    Stops stops;
    stops.at[static_cast<unsigned char>(c)] = true;
    stops.at[static_cast<unsigned char>('\'')] = true;
    stops.at[static_cast<unsigned char>('"')] = true;
    stops.at[0] = true;
    return stops;
}

// The two separators the stages split at, ready; any other is built per call.
constexpr Stops kSpaceStops = stops_for(' ');
constexpr Stops kPipeStops = stops_for('|');

}  // namespace

size_t tq_find_unquoted(const char *str, size_t at, char c) {
    Stops built;
    const Stops *stops = &kSpaceStops;
    if (c == '|') {
        stops = &kPipeStops;
    } else if (c != ' ') {
        built = stops_for(c);
        stops = &built;
    }
    for (;;) {
        // Most bytes are none of the stops: one table look-up each, where stepping the quote
        // state through every byte costs several tests.
        while (!stops->at[static_cast<unsigned char>(str[at])])
            ++at;
        const char found = str[at];
        if (found != '\'' && found != '"') return at;
        // Inside quotes only the matching quote matters, and the C library finds it in bulk.
        const char *close = strchrnul(str + at + 1, found);
        at = static_cast<size_t>(close - str);
        if (!*close) return at;
        ++at;
    }
}
