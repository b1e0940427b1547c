// export and unset against a real store, checked after every call, and what env and the export
// listing show of it.

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "builtins/builtins.h"
#include "builtins_test_support.h"
#include "support/table_row.h"

namespace {

using builtins_test::Store;
using builtins_test::Words;
using support::Capture;

// One call of a built-in with its words, and what it must leave.
struct Step {
    // The arguments without the built-in's own name. An empty list means a call with no words,
    // which makes export print its listing instead of changing anything.
    std::vector<const char *> words;
    // Text expected on the descriptor handed to the built-in. Refusal messages belong here too,
    // not on standard error.
    const char *written;
    // 1 when at least one word was refused, even if the other words took effect; otherwise 0.
    int result;
    const char *store;  // Store::dump() afterwards: KEY=VALUE, KEY without value, '*' imported
};

// The steps of a case share one store, so the contents expected after a step build on what the
// earlier steps left.
struct Case {
    const char *name;
    // An initializer_list only refers to its array of strings. That array lives as long as the
    // table holding the case, so a copy of the case must not outlive the table.
    std::initializer_list<const char *> imported;
    std::vector<Step> steps;
};

void run_steps(const Case &c, int (*builtin)(t_list **, char **, int)) {
    const support::TableRow row(c.name);
    if (!row.selected()) return;
    Store store(c.imported);
    for (size_t i = 0; i < c.steps.size(); ++i) {
        const Step &step = c.steps[i];
        SCOPED_TRACE("step " + std::to_string(i));
        Capture out;
        Capture err(2);
        Words words(step.words);
        EXPECT_EQ(builtin(store.head(), words.get(), out.fd()), step.result);
        EXPECT_EQ(out.drain(), step.written);
        EXPECT_EQ(err.drain(), "");
        EXPECT_EQ(store.dump(), step.store);
    }
}

// A word splits at its first '=', and a single '+' right before it means append: from A=1, "A+=x"
// gives 1x, then "A+=y=z" gives 1xy=z. "A++=x" and a bare "A+" are refused, since the plus is then
// part of the name. Changing an imported variable keeps its '*'. Names sort by byte value, so Z
// comes before _a.
const Case kExportCases[] = {
    {"new variable", {}, {{{"A=1"}, "", 0, "A=1"}}},
    {"new value keeps the imported mark", {"A=0"}, {{{"A=1"}, "", 0, "A=1*"}}},
    {"only the first = splits", {}, {{{"A==b"}, "", 0, "A==b"}, {{"B=x=y"}, "", 0, "A==b B=x=y"}}},
    {"empty value differs from none", {}, {{{"A="}, "", 0, "A="}, {{"B"}, "", 0, "A= B"}}},
    {"bare name keeps its value", {"A=1"}, {{{"A"}, "", 0, "A=1*"}}},
    {"bare name keeps having no value", {}, {{{"A"}, "", 0, "A"}, {{"A"}, "", 0, "A"}}},
    {"append to a value", {"A=1"}, {{{"A+=x"}, "", 0, "A=1x*"}, {{"A+=y=z"}, "", 0, "A=1xy=z*"}}},
    {"append to nothing", {}, {{{"A+=x"}, "", 0, "A=x"}}},
    {"append to no value", {}, {{{"A"}, "", 0, "A"}, {{"A+=x"}, "", 0, "A=x"}}},
    {"append nothing", {"A=1"}, {{{"A+="}, "", 0, "A=1*"}, {{"B+="}, "", 0, "A=1* B="}}},
    {"new names take their sorted place",
     {"M=1"},
     {{{"Z=2"}, "", 0, "M=1* Z=2"},
      {{"_a=3"}, "", 0, "M=1* Z=2 _a=3"},
      {{"B"}, "", 0, "B M=1* Z=2 _a=3"}}},
    {"value with quotes is stored as typed", {}, {{{"Q=say \"hi\""}, "", 0, "Q=say \"hi\""}}},
    {"refused words change nothing",
     {"A=1"},
     {{{"=x"}, "bash: export: `=x': not a valid identifier\n", 1, "A=1*"},
      {{"+=x"}, "bash: export: `+=x': not a valid identifier\n", 1, "A=1*"},
      {{"1A=x"}, "bash: export: `1A=x': not a valid identifier\n", 1, "A=1*"},
      {{"A-B=x"}, "bash: export: `A-B=x': not a valid identifier\n", 1, "A=1*"},
      {{"A+B=x"}, "bash: export: `A+B=x': not a valid identifier\n", 1, "A=1*"},
      {{"A++=x"}, "bash: export: `A++=x': not a valid identifier\n", 1, "A=1*"},
      {{"A+"}, "bash: export: `A+': not a valid identifier\n", 1, "A=1*"},
      {{"+"}, "bash: export: `+': not a valid identifier\n", 1, "A=1*"},
      {{"9"}, "bash: export: `9': not a valid identifier\n", 1, "A=1*"},
      {{"="}, "bash: export: `=': not a valid identifier\n", 1, "A=1*"},
      {{""}, "bash: export: `': not a valid identifier\n", 1, "A=1*"}}},
    {"a refusal does not stop later words",
     {},
     {{{"A", "B=2", "1C", "D+=4"},
       "bash: export: `1C': not a valid identifier\n",
       1,
       "A B=2 D=4"}}},
    {"each refused word gets its message",
     {},
     {{{"1A", "ok=1", "-x"},
       "bash: export: `1A': not a valid identifier\nbash: export: `-x': not a valid identifier\n",
       1,
       "ok=1"}}},
};

TEST(Export, ChangesTheStoreWordByWord) {
    for (const Case &c : kExportCases)
        run_steps(c, tq_export);
}

TEST(Export, RefusalMessageQuotesTheWholeWord) {
    Store store({});
    Capture out;
    EXPECT_EQ(add_export(store.head(), const_cast<char *>("my var=1"), out.fd()), 1);
    EXPECT_EQ(out.drain(), "bash: export: `my var=1': not a valid identifier\n");
    EXPECT_EQ(store.dump(), "");
}

TEST(Export, NamePartOfAnAssignment) {
    struct NameCase {
        const char *word;
        int result;
        const char *key;
        const char *value;
    };
    constexpr NameCase kCases[] = {
        {"A=1", 0, "A", "1"},        {"A=", 0, "A", ""},    {"A==b", 0, "A", "=b"},
        {"A+=x", 0, "A", "1x"},      {"B+=x", 0, "B", "x"}, {"1A=x", 0, "1A", "x"},
        {"=x", 1, nullptr, nullptr},
    };
    Store store({"A=1"});
    for (const NameCase &c : kCases) {
        const support::TableRow row(c.word);
        if (!row.selected()) continue;
        char *key = nullptr;
        char *value = nullptr;
        std::string word = c.word;
        EXPECT_EQ(set_key_value_export(store.head(), word.data(), &key, &value), c.result);
        if (c.result == 0) {
            EXPECT_STREQ(key, c.key);
            EXPECT_STREQ(value, c.value);
        }
        EXPECT_EQ(word, c.word);
        free(key);
        free(value);
    }
    EXPECT_EQ(store.dump(), "A=1*");
}

TEST(Export, ListingShowsEveryVariableInKeyOrder) {
    struct ListingCase {
        const char *name;
        std::initializer_list<const char *> imported;
        std::vector<const char *> exported;
        const char *listing;
    };
    const ListingCase kCases[] = {
        {"empty store", {}, {}, ""},
        {"value, no value, empty value",
         {"A=1"},
         {"C=", "B"},
         "declare -x A=\"1\"\ndeclare -x B\ndeclare -x C=\"\"\n"},
        {"values are not escaped",
         {"Q=say \"hi\"", "S=back\\slash"},
         {},
         "declare -x Q=\"say \"hi\"\"\ndeclare -x S=\"back\\slash\"\n"},
    };
    for (const ListingCase &c : kCases) {
        const support::TableRow row(c.name);
        if (!row.selected()) continue;
        Store store(c.imported);
        Capture out;
        Words exported(c.exported);
        if (!c.exported.empty()) {
            EXPECT_EQ(tq_export(store.head(), exported.get(), out.fd()), 0);
        }
        Words none({});
        EXPECT_EQ(tq_export(store.head(), none.get(), out.fd()), 0);
        EXPECT_EQ(out.drain(), c.listing);
    }
}

// A name found in the store is removed even if it is not a valid identifier: "1A" goes when it was
// imported, but is refused when absent. Unlike export, unset quietly ignores "A+" and "+". Its
// messages end without a newline, so two refusals in one call run together, and the valid words
// around them are still removed.
const Case kUnsetCases[] = {
    {"two names", {"A=1", "B=2", "C=3"}, {{{"A", "B"}, "", 0, "C=3*"}}},
    {"missing name is ignored", {"A=1"}, {{{"NOPE"}, "", 0, "A=1*"}}},
    {"no word", {"A=1"}, {{{}, "", 0, "A=1*"}}},
    {"invalid name, no newline",
     {"A=1"},
     {{{"1A"}, "bash: unset: `1A': not a valid identifier", 1, "A=1*"}}},
    {"messages run together",
     {"A=1", "C=3"},
     {{{"A", "1B", "C", "-x"},
       "bash: unset: `1B': not a valid identifierbash: unset: `-x': not a valid identifier",
       1,
       ""}}},
    {"name with a plus is ignored", {"A=1"}, {{{"A+"}, "", 0, "A=1*"}, {{"+"}, "", 0, "A=1*"}}},
    {"empty word is refused",
     {"A=1"},
     {{{""}, "bash: unset: `': not a valid identifier", 1, "A=1*"}}},
    {"first and only variables",
     {"A=1", "B=2"},
     {{{"A"}, "", 0, "B=2*"}, {{"B"}, "", 0, ""}, {{"B"}, "", 0, ""}}},
    {"last variable", {"A=1", "B=2", "C=3"}, {{{"C"}, "", 0, "A=1* B=2*"}}},
    {"name only the import could make", {"1A=x", "B=2"}, {{{"1A"}, "", 0, "B=2*"}}},
    {"name imported twice is gone at once", {"A=1", "A=2", "B=3"}, {{{"A"}, "", 0, "B=3*"}}},
    {"valueless variable", {}, {{{"A", "B"}, "", 0, ""}}},
};

TEST(Unset, RemovesVariablesWordByWord) {
    for (const Case &c : kUnsetCases)
        run_steps(c, unset);
}

TEST(Unset, ValuelessAndExportedVariablesAreRemovedToo) {
    Store store({"B=2"});
    Capture out;
    Words made({"A", "C=3"});
    ASSERT_EQ(tq_export(store.head(), made.get(), out.fd()), 0);
    ASSERT_EQ(store.dump(), "A B=2* C=3");
    Words gone({"A", "C"});
    EXPECT_EQ(unset(store.head(), gone.get(), out.fd()), 0);
    EXPECT_EQ(store.dump(), "B=2*");
    EXPECT_EQ(out.drain(), "");
}

// One call with many words: each takes effect before the next, whatever their number. Names in a
// scrambled order, some set again or appended to later in the same call, then every name removed
// by one unset; the store against a model of what each word does.
TEST(ExportUnset, ManyWordsInOneCall) {
    constexpr size_t kNames = 20000;
    Store store({"PATH=/p"});
    std::map<std::string, std::string> model = {{"PATH", "/p"}};
    std::vector<std::string> words;
    for (size_t index = 0; index < kNames; ++index) {
        const std::string name = "V" + std::to_string(index * 7919 % kNames);
        words.push_back(name + "=" + std::to_string(index));
        model[name] = std::to_string(index);
    }
    for (size_t index = 0; index < kNames; index += 7) {
        const std::string name = "V" + std::to_string(index);
        words.push_back(name + "+=x");
        model[name] += "x";
    }
    std::vector<const char *> pointers;
    for (const std::string &word : words)
        pointers.push_back(word.c_str());
    Capture out;
    Words exported(pointers);
    ASSERT_EQ(tq_export(store.head(), exported.get(), out.fd()), 0);
    EXPECT_EQ(out.drain(), "");
    std::string expected;
    for (const auto &[name, value] : model)
        expected +=
            (expected.empty() ? "" : " ") + name + "=" + value + (name == "PATH" ? "*" : "");
    EXPECT_EQ(store.dump(), expected);

    std::vector<const char *> names;
    for (const auto &[name, value] : model)
        if (name != "PATH") names.push_back(name.c_str());
    names.push_back("V_ABSENT");
    Words removed(names);
    EXPECT_EQ(unset(store.head(), removed.get(), out.fd()), 0);
    EXPECT_EQ(out.drain(), "");
    EXPECT_EQ(store.dump(), "PATH=/p*");
}

// env lists the imported variables with their current values, and only them.
TEST(Env, ListsOnlyImportedVariablesInKeyOrder) {
    struct EnvStep {
        int (*builtin)(t_list **, char **, int);
        std::vector<const char *> words;
        const char *listing;  // print_env afterwards
    };
    struct EnvCase {
        const char *name;
        std::initializer_list<const char *> imported;
        std::vector<EnvStep> steps;
    };
    const EnvCase kCases[] = {
        {"empty store", {}, {{tq_export, {"NEW=1"}, ""}}},
        {"imported ones in key order",
         {"PATH=/p", "HOME=/h", "EMPTY="},
         {{unset, {}, "EMPTY=\nHOME=/h\nPATH=/p\n"}}},
        {"exported ones never show",
         {"HOME=/h"},
         {{tq_export, {"NEW=1", "BARE", "A="}, "HOME=/h\n"}}},
        {"a replaced value shows at its place",
         {"HOME=/h", "PATH=/p", "ZED=z"},
         {{tq_export, {"PATH=/x"}, "HOME=/h\nPATH=/x\nZED=z\n"},
          {tq_export, {"ZED+=2"}, "HOME=/h\nPATH=/x\nZED=z2\n"}}},
        {"removed then exported again is no longer imported",
         {"HOME=/h", "PATH=/p"},
         {{unset, {"PATH"}, "HOME=/h\n"}, {tq_export, {"PATH=/q"}, "HOME=/h\n"}}},
    };
    for (const EnvCase &c : kCases) {
        const support::TableRow row(c.name);
        if (!row.selected()) continue;
        Store store(c.imported);
        for (const EnvStep &step : c.steps) {
            Capture out;
            Words words(step.words);
            if (!step.words.empty()) step.builtin(store.head(), words.get(), out.fd());
            EXPECT_EQ(out.drain(), "");
            EXPECT_EQ(print_env(store.head(), out.fd()), 0);
            EXPECT_EQ(out.drain(), step.listing);
        }
    }
}

}  // namespace
