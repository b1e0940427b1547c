#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>

#include "env/env.h"
#include "libtqx/libtq/libtq.h"
#include "utils/utils.h"

namespace {

// Length of the name used by the reference at `str` (a '$'), possibly 0: `$` for `$$`, `?` for
// `$?`, else everything up to the next '$', space, '"' or the end.
size_t tq_key_length(const char *str) {
    if (str[1] == '$' || str[1] == '?') return 1;
    size_t len = 0;
    while (str[1 + len] && str[1 + len] != '$' && str[1 + len] != ' ' && str[1 + len] != '"')
        ++len;
    return len;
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

// The bytes a copy outside single quotes stops at: a reference, a quote, the end.
struct Stops {
    bool at[256] = {};
};

constexpr Stops make_stops() {
    Stops stops;
    stops.at[static_cast<unsigned char>('$')] = true;
    stops.at[static_cast<unsigned char>('\'')] = true;
    stops.at[static_cast<unsigned char>('"')] = true;
    stops.at[0] = true;
    return stops;
}

constexpr Stops kStops = make_stops();

// The expanded front of the text, with the quote state of the characters it holds. Everything
// behind it is still the untouched rest of the source, so this state is the one a rescan of the
// whole current text from its start would give.
class Expanded {
  public:
    // Room for `extra` more bytes and the terminator; false when memory runs out.
    [[nodiscard]] bool reserve(size_t extra) {
        if (length_ + extra < capacity_) return true;
        size_t capacity = capacity_ * 2 > length_ + extra ? capacity_ * 2 : length_ + extra + 1;
        char *grown = static_cast<char *>(std::realloc(text_.get(), capacity));
        if (!grown) return false;
        (void)text_.release();
        text_.reset(grown);
        capacity_ = capacity;
        return true;
    }

    // Appends within the room already reserved bytes that hold no quote character.
    void append_plain(std::string_view bytes) {
        std::memcpy(text_.get() + length_, bytes.data(), bytes.size());
        length_ += bytes.size();
    }

    // Appends within the room already reserved, following the quotes.
    void append(std::string_view bytes) {
        append_plain(bytes);
        for (char c : bytes)
            if (is_quote(c)) quote_state_ = tq_quote_step(quote_state_, c);
    }

    bool in_single_quotes() const { return quote_state_ == 1; }

    char *release() {
        text_.get()[length_] = '\0';
        return text_.release();
    }

  private:
    heap_str text_{nullptr, &std::free};
    size_t length_ = 0;
    size_t capacity_ = 0;
    int quote_state_ = 0;
};

// A text without references comes back as a plain copy.
char *tq_plain_copy(std::string_view source) {
    char *copy = static_cast<char *>(malloc(source.size() + 1));
    if (!copy) {
        tq_malloc_failed();
        return nullptr;
    }
    std::memcpy(copy, source.data(), source.size());
    copy[source.size()] = '\0';
    return copy;
}

}  // namespace

char *tq_env_filler(t_data *data, const char *str) {
    const std::string_view source{str};
    if (source.find('$') == std::string_view::npos) return tq_plain_copy(source);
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
        size_t stop;
        if (text.in_single_quotes()) {
            // A single-quoted stretch, closing quote included, is copied as it stands.
            stop = source.find('\'', at);
            stop = stop == std::string_view::npos ? source.size() : stop + 1;
        } else if (is_quote(source[at])) {
            stop = at + 1;
        } else {
            // Up to the next reference or quote: nothing between changes the quote state.
            stop = at + 1;
            while (!kStops.at[static_cast<unsigned char>(str[stop])])
                ++stop;
            text.append_plain(source.substr(at, stop - at));
            at = stop;
            continue;
        }
        text.append(source.substr(at, stop - at));
        at = stop;
    }
    return text.release();
}
