// `$` expansion on arbitrary text. With a small store of awkward values it gives what the literal
// expansion gives, and a text whose every `$` stands inside single quotes comes back unchanged;
// with a store of no variables every reference disappears by the name rule, a lone `$` staying and
// `$?` giving the exit-code text; without an exit-code text it fails exactly when the literal
// expansion does.

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "data/data.h"
#include "env/env.h"
#include "fuzz_support.h"
#include "libtqx/libtq/libtq.h"
#include "oracle/literal_expansion.h"
#include "utils/heap_str.h"

namespace {

// Values holding quotes, `$`, spaces and nothing; keys `$` (what `$$` looks up), `?` (which `$?`
// must never look up) and one holding a quote, which a name can swallow.
const char *const kVariables[] = {
    "HOME=/home/u", "USER=ann",     "A=x",      "B=y",     "Q=it's",  "D=$USER", "E=",
    "S=a  b",       "W=say \"hi\"", "$=dollar", "?=store", "A'b'=sq", nullptr,
};

constexpr const char kExitText[] = "0";
constexpr const char kBareExitText[] = "42";

// A shell state made of a store and an exit-code text (none for a null `exit_text`); `valueless`
// names a variable added without a value, which expands like a missing one.
struct Shell {
    t_data data{};
    Shell(const char *const *variables, const char *exit_text, const char *valueless = nullptr) {
        if (tq_data_init(&data, const_cast<char **>(variables)))
            fuzz::fail("cannot build the store", "");
        if (valueless && create_value_by_key(tq_strdup(valueless), nullptr, data.env))
            fuzz::fail("cannot add a variable without a value", "");
        std::free(data.exit_code_str);
        data.exit_code_str = exit_text ? tq_strdup(exit_text) : nullptr;
    }
    ~Shell() { tq_data_release(&data); }
    Shell(const Shell &) = delete;
    Shell &operator=(const Shell &) = delete;
};

Shell &rich() {
    static Shell shell(kVariables, kExitText, "NV");
    return shell;
}

Shell &bare() {
    static const char *const kNoVariables[] = {nullptr};
    static Shell shell(kNoVariables, kBareExitText);
    return shell;
}

Shell &textless() {
    static Shell shell(kVariables, nullptr);
    return shell;
}

std::optional<std::string> expanded(Shell &shell, const std::string &text) {
    heap_str result{tq_env_filler(&shell.data, text.c_str()), &std::free};
    if (!result) return std::nullopt;
    return std::string(result.get());
}

std::optional<std::string> literally_expanded(Shell &shell, const std::string &text) {
    heap_str result{literal::env_filler(&shell.data, text.c_str()), &std::free};
    if (!result) return std::nullopt;
    return std::string(result.get());
}

// Expansion with no variable at all: each reference outside single quotes (judged on the text as
// expanded so far) is dropped with its name, except that a `$` without a name stays and `$?` gives
// `exit_text`.
std::string without_references(const std::string &text, const char *exit_text) {
    std::string out;
    bool single = false;
    bool dbl = false;
    auto put = [&](char c) {
        if (c == '\'' && !dbl) single = !single;
        if (c == '"' && !single) dbl = !dbl;
        out += c;
    };
    size_t at = 0;
    while (at < text.size()) {
        while (single && at < text.size())
            put(text[at++]);
        while (at < text.size() && text[at] == '$') {
            const char next = at + 1 < text.size() ? text[at + 1] : '\0';
            if (next == '$' || next == '?') {
                if (next == '?')
                    for (const char *c = exit_text; *c; ++c)
                        put(*c);
                at += 2;
            } else if (next == ' ' || next == '"' || next == '\0') {
                put('$');
                ++at;
            } else {
                ++at;
                while (at < text.size() && text[at] != '$' && text[at] != ' ' && text[at] != '"')
                    ++at;
            }
        }
        if (at < text.size()) put(text[at++]);
    }
    return out;
}

bool every_dollar_single_quoted(const std::string &text) {
    const std::vector<int> states = fuzz::quote_states(text);
    for (size_t i = 0; i < text.size(); ++i)
        if (text[i] == '$' && states[i] != 1) return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) {
    fuzz::start(argc, argv);
    // Built before the first input, so their allocations are not taken for leaks of one.
    rich();
    bare();
    textless();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string text = fuzz::line_of(data, size);

    const std::optional<std::string> got = expanded(rich(), text);
    if (!got) fuzz::fail("expansion failed with an exit-code text", text);
    const std::optional<std::string> literal = literally_expanded(rich(), text);
    fuzz::check_equal(*got, literal.value_or("<none>"), "differs from the literal expansion", text);
    if (every_dollar_single_quoted(text))
        fuzz::check_equal(*got, text, "a text with no $ to expand changed", text);

    const std::optional<std::string> stripped = expanded(bare(), text);
    if (!stripped) fuzz::fail("expansion failed in an empty store", text);
    fuzz::check_equal(*stripped, without_references(text, kBareExitText),
                      "references are not removed by the name rule", text);

    const std::optional<std::string> without_text = expanded(textless(), text);
    const std::optional<std::string> literal_without_text = literally_expanded(textless(), text);
    fuzz::check(without_text.has_value() == literal_without_text.has_value(),
                "fails or not unlike the literal expansion without an exit-code text", text);
    if (without_text)
        fuzz::check_equal(*without_text, *literal_without_text,
                          "differs from the literal expansion without an exit-code text", text);
    return 0;
}
