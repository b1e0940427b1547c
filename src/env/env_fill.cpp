#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>

#include "env/env.h"
#include "libtqx/libtq/libtq.h"
#include "utils/utils.h"

namespace {

// Name used by the reference at `str` (a '$'), new and possibly empty: `$` for `$$`, `?` for
// `$?`, else everything up to the next '$', space, '"' or the end. Null after reporting.
char *tq_get_key(const char *str) {
    size_t len = 0;
    if (str[1] == '$' || str[1] == '?') {
        len = 1;
    } else {
        while (str[1 + len] && str[1 + len] != '$' && str[1 + len] != ' ' && str[1 + len] != '"')
            ++len;
    }
    // Copied by length: measuring the rest of the text at every reference would cost time
    // quadratic in its length.
    char *name = static_cast<char *>(tq_calloc(len + 1, 1));
    if (!name) {
        tq_malloc_failed();
        return nullptr;
    }
    std::memcpy(name, str + 1, len);
    return name;
}

// Borrowed text a reference with `key` stands for; null only for `$?` while there is no exit-code
// text.
const char *tq_get_value(t_data *data, const char *key) {
    if (!key[0]) return "$";
    if (key[0] == '?' && !key[1]) return data->exit_code_str;
    const char *value = get_value_by_key(key, data->env);
    return value ? value : "";
}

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

    // Appends within the room already reserved.
    void append(std::string_view bytes) {
        for (char c : bytes) {
            quote_state_ = tq_quote_step(quote_state_, c);
            text_.get()[length_++] = c;
        }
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

}  // namespace

char *tq_env_filler(t_data *data, const char *str) {
    const std::string_view source{str};
    Expanded text;
    if (!text.reserve(source.size())) {
        tq_malloc_failed();
        return nullptr;
    }
    size_t at = 0;
    while (at < source.size()) {
        // A single-quoted stretch, closing quote included, is copied as it stands.
        while (text.in_single_quotes() && at < source.size())
            text.append(source.substr(at++, 1));
        // A '$' right after an inserted value is expanded whatever that value did to the quotes.
        while (at < source.size() && source[at] == '$') {
            heap_str name{tq_get_key(str + at), &std::free};
            if (!name) return nullptr;
            const char *value = tq_get_value(data, name.get());
            if (!value) return nullptr;
            at += 1 + std::strlen(name.get());
            const std::string_view inserted{value};
            if (!text.reserve(inserted.size() + source.size() - at)) {
                tq_malloc_failed();
                return nullptr;
            }
            text.append(inserted);
        }
        if (at < source.size()) text.append(source.substr(at++, 1));
    }
    return text.release();
}
