#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>

#include "env/env.h"
#include "libtqx/libtq/libtq.h"
#include "utils/utils.h"

namespace {

// What ends a name, and what a copy outside single quotes stops at: a reference, a quote.
constexpr t_byte_set kNameEnds = tq_byte_set("$ \"");
constexpr t_byte_set kCopyStops = tq_byte_set("$'\"");

// Length of the name used by the reference at `str` (a '$'), possibly 0: `$` for `$$`, `?` for
// `$?`, else everything up to the next '$', space, '"' or the end.
size_t tq_key_length(const char *str) {
    if (str[1] == '$' || str[1] == '?') return 1;
    return tq_skip_to(str, 1, kNameEnds) - 1;
}

// The name of a reference as the store is asked for it, terminated. Names are short: they are
// copied on the stack, and only a longer one takes a heap copy.
class Key {
  public:
    // False after reporting, when a long name cannot be copied.
    [[nodiscard]] bool take(const char *dollar, size_t len) {
        char *room = short_;
        if (len >= sizeof short_) {
            long_.reset(static_cast<char *>(tq_calloc(len + 1, 1)));
            if (!long_) {
                tq_malloc_failed();
                return false;
            }
            room = long_.get();
        }
        std::memcpy(room, dollar + 1, len);
        room[len] = '\0';
        text_ = room;
        return true;
    }

    const char *text() const { return text_; }

  private:
    char short_[64];
    heap_str long_{nullptr, &std::free};
    const char *text_ = short_;
};

// Borrowed text a reference with `key` stands for; null only for `$?` while there is no exit-code
// text.
const char *tq_get_value(t_data *data, const char *key) {
    if (!key[0]) return "$";
    if (key[0] == '?' && !key[1]) return data->exit_code_str;
    const char *value = get_value_by_key(key, data->env);
    return value ? value : "";
}

bool is_quote(char c) {
    return c == '\'' || c == '"';
}

// The expanded front of the text, with the quote state of the characters it holds. Everything
// behind it is still the untouched rest of the source, so this state is the one a rescan of the
// whole current text from its start would give. A short text is built in place and copied once
// to the heap when done, so a word costs one allocation of its final size.
class Expanded {
  public:
    Expanded() = default;
    Expanded(const Expanded &) = delete;
    Expanded &operator=(const Expanded &) = delete;

    // Room for `extra` more bytes and the terminator; false when memory runs out.
    [[nodiscard]] bool reserve(size_t extra) {
        if (length_ + extra < capacity_) return true;
        const size_t capacity =
            capacity_ * 2 > length_ + extra ? capacity_ * 2 : length_ + extra + 1;
        char *grown = static_cast<char *>(std::realloc(heap_.get(), capacity));
        if (!grown) return false;
        if (!heap_) std::memcpy(grown, in_place_, length_);
        (void)heap_.release();
        heap_.reset(grown);
        text_ = grown;
        capacity_ = capacity;
        return true;
    }

    // Appends within the room already reserved bytes that hold no quote character.
    void append_plain(std::string_view bytes) {
        std::memcpy(text_ + length_, bytes.data(), bytes.size());
        length_ += bytes.size();
    }

    // Appends within the room already reserved one quote character.
    void append_quote(char quote) {
        text_[length_++] = quote;
        quote_state_ = tq_quote_step(quote_state_, quote);
    }

    // Appends within the room already reserved a single-quoted stretch: what follows its opening
    // quote up to and including the closing one, or to the end when it is left open.
    void append_single_quoted(std::string_view bytes, bool closed) {
        append_plain(bytes);
        if (closed) quote_state_ = 0;
    }

    // Appends within the room already reserved, following the quotes. Values rarely hold any, so
    // they are looked for in bulk before any byte is stepped through.
    void append(std::string_view bytes) {
        append_plain(bytes);
        const void *single = std::memchr(bytes.data(), '\'', bytes.size());
        const void *dbl = std::memchr(bytes.data(), '"', bytes.size());
        if (!single && !dbl) return;
        const char *first = static_cast<const char *>(!single ? dbl
                                                      : !dbl  ? single
                                                              : std::min(single, dbl));
        for (const char *c = first; c < bytes.data() + bytes.size(); ++c)
            if (is_quote(*c)) quote_state_ = tq_quote_step(quote_state_, *c);
    }

    bool in_single_quotes() const { return quote_state_ == 1; }

    // The text as a heap string; null when memory runs out.
    char *release() {
        text_[length_] = '\0';
        if (heap_) return heap_.release();
        char *copy = static_cast<char *>(malloc(length_ + 1));
        if (copy) std::memcpy(copy, in_place_, length_ + 1);
        return copy;
    }

  private:
    char in_place_[256];
    heap_str heap_{nullptr, &std::free};
    char *text_ = in_place_;
    size_t length_ = 0;
    size_t capacity_ = sizeof in_place_;
    int quote_state_ = 0;
};

}  // namespace

char *tq_env_filler(t_data *data, const char *str) {
    // One scan tells most words apart: without a '$' the text is its own expansion.
    if (!*strchrnul(str, '$')) {
        char *copy = tq_strdup(str);
        if (!copy) tq_malloc_failed();
        return copy;
    }
    const std::string_view source{str};
    Expanded text;
    if (!text.reserve(source.size())) {
        tq_malloc_failed();
        return nullptr;
    }
    size_t at = 0;
    // A '$' right after an inserted value is expanded whatever that value did to the quotes.
    bool after_value = false;
    while (at < source.size()) {
        if (source[at] == '$' && (after_value || !text.in_single_quotes())) {
            const size_t key_length = tq_key_length(str + at);
            Key key;
            if (!key.take(str + at, key_length)) return nullptr;
            const char *value = tq_get_value(data, key.text());
            if (!value) return nullptr;
            at += 1 + key_length;
            const std::string_view inserted{value};
            if (!text.reserve(inserted.size() + source.size() - at)) {
                tq_malloc_failed();
                return nullptr;
            }
            text.append(inserted);
            after_value = true;
            continue;
        }
        after_value = false;
        if (text.in_single_quotes()) {
            // A single-quoted stretch, closing quote included, is copied as it stands.
            const size_t close = source.find('\'', at);
            const size_t stop = close == std::string_view::npos ? source.size() : close + 1;
            text.append_single_quoted(source.substr(at, stop - at),
                                      close != std::string_view::npos);
            at = stop;
        } else if (is_quote(source[at])) {
            text.append_quote(source[at++]);
        } else {
            // Up to the next reference or quote: nothing between changes the quote state.
            const size_t stop = tq_skip_to(str, at + 1, kCopyStops);
            text.append_plain(source.substr(at, stop - at));
            at = stop;
        }
    }
    char *expanded = text.release();
    if (!expanded) tq_malloc_failed();
    return expanded;
}
