// Tab completion: which word the cursor ends and what it can become, read with the shell's own
// rules; how a completed file name is quoted; which commands and variables are offered.

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "completion/completion.h"
#include "support/table_row.h"
#include "test_support.h"
#include "utils/heap_str.h"

namespace {

using Kind = t_complete_kind;

const char *kind_name(Kind kind) {
    switch (kind) {
        case Kind::nothing:
            return "nothing";
        case Kind::command:
            return "command";
        case Kind::program_path:
            return "program_path";
        case Kind::below_path:
            return "below_path";
        case Kind::variable:
            return "variable";
        case Kind::file:
            return "file";
    }
    return "?";
}

// `line` is the text before the cursor; `start` and `name_start` are indexes into it, and a
// name_start of -1 means `start` (no variable).
struct WordCase {
    const char *line;
    Kind kind;
    int start;
    int name_start;
    char open_quote;
};

constexpr WordCase kWordCases[] = {
    // Command position: the first word of the line or of a pipeline stage.
    {"", Kind::command, 0, -1, 0},
    {"ec", Kind::command, 0, -1, 0},
    {"   ec", Kind::command, 3, -1, 0},
    {"ls | gr", Kind::command, 5, -1, 0},
    {"ls |gr", Kind::command, 4, -1, 0},
    {"ls|", Kind::command, 3, -1, 0},
    {"ls | grep a | ", Kind::command, 14, -1, 0},
    {"echo \"a\" | ex", Kind::command, 11, -1, 0},
    // Redirections stand anywhere in a stage: the command is the first word that is no target.
    {"< in ca", Kind::command, 5, -1, 0},
    {">out ca", Kind::command, 5, -1, 0},
    {"<< EOF ca", Kind::command, 7, -1, 0},
    // Command words the lookup takes as paths, as typed or below each PATH entry.
    {"./", Kind::program_path, 0, -1, 0},
    {"..", Kind::program_path, 0, -1, 0},
    {"ls | /usr/bin/gr", Kind::program_path, 5, -1, 0},
    {"bin/to", Kind::below_path, 0, -1, 0},
    // A command word is looked up with its quotes: no program has such a name.
    {"\"ec", Kind::nothing, 1, -1, '"'},
    {"'/bin/l", Kind::nothing, 1, -1, '\''},
    {"e\"c\"h", Kind::nothing, 0, -1, 0},
    // Arguments are file names; a space or an operator ends a word, a backslash does not.
    {"echo ", Kind::file, 5, -1, 0},
    {"echo fi", Kind::file, 5, -1, 0},
    {"cat < in fi", Kind::file, 9, -1, 0},
    {"echo a\\ b", Kind::file, 8, -1, 0},
    {"echo a\tb", Kind::file, 5, -1, 0},
    // Redirection targets are file names; a here-document delimiter completes to nothing.
    {"cat < ", Kind::file, 6, -1, 0},
    {"cat <fi", Kind::file, 5, -1, 0},
    {"echo a > f", Kind::file, 9, -1, 0},
    {"echo a >", Kind::file, 8, -1, 0},
    {"echo a >>f", Kind::file, 9, -1, 0},
    {"echo a<>f", Kind::file, 8, -1, 0},
    {"cat << E", Kind::nothing, 7, -1, 0},
    {"cat <<E", Kind::nothing, 6, -1, 0},
    {"cat << 'E", Kind::nothing, 8, -1, '\''},
    {"cat << $HO", Kind::nothing, 7, -1, 0},
    {"cat << EOF fi", Kind::file, 11, -1, 0},
    // After '$': the name of the reference that runs up to the cursor.
    {"echo $", Kind::variable, 5, 6, 0},
    {"echo $HO", Kind::variable, 5, 6, 0},
    {"$HO", Kind::variable, 0, 1, 0},
    {"ls | $ED", Kind::variable, 5, 6, 0},
    {"echo a$HO", Kind::variable, 5, 7, 0},
    {"echo $A$B", Kind::variable, 5, 8, 0},
    {"cat < $HO", Kind::variable, 6, 7, 0},
    {"echo '$HO' $US", Kind::variable, 11, 12, 0},
    {"echo \"$HO\" $", Kind::variable, 11, 12, 0},
    // `$$` and `$?` are whole references: what follows them is plain text.
    {"echo $$HO", Kind::file, 5, -1, 0},
    {"echo $?x", Kind::file, 5, -1, 0},
    {"echo $$", Kind::file, 5, -1, 0},
    // A '"' ends a name; a '$' inside single quotes is text.
    {"echo $HO\"x", Kind::file, 9, -1, '"'},
    {"echo '$HO", Kind::file, 6, -1, '\''},
    {"echo \"'$HO", Kind::variable, 6, 8, '"'},
    // Inside an open quote the completed text starts after the quote.
    {"echo \"$HO", Kind::variable, 6, 7, '"'},
    {"echo \"a $HO", Kind::variable, 6, 9, '"'},
    {"echo 'my f", Kind::file, 6, -1, '\''},
    {"echo \"a | b", Kind::file, 6, -1, '"'},
    {"echo ab\"c d", Kind::file, 8, -1, '"'},
    {"cat < \"my f", Kind::file, 7, -1, '"'},
    {"echo '", Kind::file, 6, -1, '\''},
    // Closed quotes keep their spaces and operators inside one word.
    {"echo 'a b'c", Kind::file, 5, -1, 0},
    {"echo \"a|b\" c", Kind::file, 11, -1, 0},
    {"echo 'a \"b' c", Kind::file, 12, -1, 0},
    // A backslash does not escape a quote: the quote opens.
    {"echo \\\"fil", Kind::file, 7, -1, '"'},
    // A name that began before the open quote holds the quote: no variable can match it.
    {"echo $A'b", Kind::nothing, 8, -1, '\''},
};

TEST(CompletionWord, ReadsTheWordAtTheCursorAsTheShellDoes) {
    for (const WordCase &c : kWordCases) {
        const support::TableRow row(c.line);
        if (!row.selected()) continue;
        const t_complete_word word = tq_complete_word(c.line, std::strlen(c.line));
        EXPECT_STREQ(kind_name(word.kind), kind_name(c.kind));
        EXPECT_EQ(word.start, static_cast<size_t>(c.start));
        EXPECT_EQ(word.name_start, static_cast<size_t>(c.name_start < 0 ? c.start : c.name_start));
        EXPECT_EQ(word.open_quote, c.open_quote);
    }
}

TEST(CompletionWord, IgnoresWhatFollowsTheCursor) {
    const char line[] = "ec | cat < 'x";
    const t_complete_word word = tq_complete_word(line, 2);
    EXPECT_STREQ(kind_name(word.kind), "command");
    EXPECT_EQ(word.start, 0u);
    EXPECT_EQ(word.open_quote, 0);
}

struct QuoteCase {
    const char *name;
    char open_quote;
    const char *quoted;
    char ends_in;
};

constexpr QuoteCase kQuoteCases[] = {
    {"plain.txt", 0, "plain.txt", 0},
    {"my file", 0, "'my file", '\''},
    {"a|b", 0, "'a|b", '\''},
    {"a<b>c", 0, "'a<b>c", '\''},
    {"a$b", 0, "'a$b", '\''},
    {"say \"hi\"", 0, "'say \"hi\"", '\''},
    {"it's", 0, "\"it's", '"'},
    // Neither quote holds both a ' and a $ or ": each ' leaves the single quotes for a moment.
    {"it's $x", 0, "'it'\"'\"'s $x", '\''},
    {"it's \"x\"", 0, "'it'\"'\"'s \"x\"", '\''},
    // After an open quote only what that quote cannot hold is rewritten.
    {"my file", '\'', "my file", '\''},
    {"it's", '\'', "it'\"'\"'s", '\''},
    {"my file", '"', "my file", '"'},
    {"it's", '"', "it's", '"'},
    {"a$b", '"', "a\"'$'\"b", '"'},
    {"say \"hi\"", '"', "say \"'\"'\"hi\"'\"'\"", '"'},
    {"a\\b c", 0, "'a\\b c", '\''},
    {"", 0, "", 0},
};

// Every quoted form, closed with the quote it ends in and read back the way the shell removes
// quotes, gives the name again.
TEST(CompletionQuote, QuotesOnlyWhatTheShellWouldRead) {
    for (const QuoteCase &c : kQuoteCases) {
        const support::TableRow row(std::string(c.name) + " after " +
                                    (c.open_quote ? c.open_quote : '-'));
        if (!row.selected()) continue;
        char ends_in = 'x';
        heap_str quoted{tq_complete_quote(c.name, c.open_quote, &ends_in), &std::free};
        ASSERT_NE(quoted, nullptr);
        EXPECT_STREQ(quoted.get(), c.quoted);
        EXPECT_EQ(ends_in, c.ends_in);
        std::string closed = std::string(quoted.get()) + (ends_in ? std::string(1, ends_in) : "");
        heap_str read_back{tq_complete_dequote(closed.c_str(), c.open_quote), &std::free};
        ASSERT_NE(read_back, nullptr);
        EXPECT_STREQ(read_back.get(), c.name);
    }
}

struct DequoteCase {
    const char *text;
    char open_quote;
    const char *name;
};

constexpr DequoteCase kDequoteCases[] = {
    {"plain", 0, "plain"},        {"'my f'il", 0, "my fil"}, {"a\"b'c\"d", 0, "ab'cd"},
    {"my dir/", '\'', "my dir/"}, {"it's", '"', "it's"},     {"a\"'$'\"b", '"', "a$b"},
    {"a\\\"b\"", 0, "a\\b"},      {"ab'c", 0, "abc"},
};

TEST(CompletionQuote, DequotesTheTypedNameAsTheShellReadsIt) {
    for (const DequoteCase &c : kDequoteCases) {
        const support::TableRow row(c.text);
        if (!row.selected()) continue;
        heap_str name{tq_complete_dequote(c.text, c.open_quote), &std::free};
        ASSERT_NE(name, nullptr);
        EXPECT_STREQ(name.get(), c.name);
    }
}

// The names of a string table, space-separated; the table is released.
std::string joined(char **table) {
    if (!table) return "(null)";
    std::string out;
    for (size_t at = 0; table[at]; ++at) {
        if (at) out += ' ';
        out += table[at];
        std::free(table[at]);
    }
    std::free(table);
    return out;
}

// The tree the PATH cases search:
//   one/: tq-run, tq-twice, tq-plain (not executable), tq-dir/ (a directory, executable),
//         tq-link (a link to tq-run), tq-dirlink (a link to tq-dir), "tq a b" (a space),
//         tq|pipe, .tq-hidden, sub/tq-deep, sub/tq-note (not executable), sub/tq-inner/
//   two/: tq-twice, tq-two
//   afile (a plain file, named as a PATH entry)
class CompletionPath : public ::testing::Test {
  protected:
    void SetUp() override {
        for (const char *dir : {"one", "one/tq-dir", "one/sub", "one/sub/tq-inner", "two"})
            ASSERT_EQ(mkdir((root_ + "/" + dir).c_str(), 0755), 0);
        for (const char *program :
             {"one/tq-run", "one/tq-twice", "one/tq a b", "one/tq|pipe", "one/.tq-hidden",
              "one/sub/tq-deep", "two/tq-twice", "two/tq-two"})
            make_file(program, 0755);
        make_file("one/tq-plain", 0644);
        make_file("one/sub/tq-note", 0644);
        make_file("afile", 0755);
        ASSERT_EQ(symlink("tq-run", (root_ + "/one/tq-link").c_str()), 0);
        ASSERT_EQ(symlink("tq-dir", (root_ + "/one/tq-dirlink").c_str()), 0);
    }
    void make_file(const std::string &name, int mode) { dir_.write(name, "#!/bin/sh\n", mode); }
    // PATH=... with '@' standing for the tree's root.
    std::string path_entry(const char *path) const {
        return "PATH=" + test_support::with_dir(path, root_);
    }

    support::TempDir dir_;
    const std::string root_ = dir_.path();
};

struct CommandCase {
    const char *name;
    const char *path;  // null: no PATH at all
    const char *prefix;
    const char *expected;
};

constexpr CommandCase kCommandCases[] = {
    {"programs of every directory, each name once, executables only", "@/one:@/two", "tq",
     "tq-link tq-run tq-twice tq-two"},
    {"built-ins and programs together", "@/one", "e", "echo env exit export"},
    {"every built-in for an empty word", "", "", "cd echo env exit export pwd unset"},
    {"a longer prefix", "@/one:@/two", "tq-tw", "tq-twice tq-two"},
    {"a prefix nothing has", "@/one", "zz", ""},
    {"an entry that is a file or missing is passed over", "@/afile:@/none:@/two", "tq",
     "tq-twice tq-two"},
    {"empty entries do not stand for the working directory", ":@/two:", "tq", "tq-twice tq-two"},
    {"an empty PATH offers the built-ins only", "", "e", "echo env exit export"},
    {"no PATH offers the built-ins only", nullptr, "ex", "exit export"},
};

TEST_F(CompletionPath, OffersBuiltinsAndTheProgramsOfPath) {
    for (const CommandCase &c : kCommandCases) {
        const support::TableRow row(c.name);
        if (!row.selected()) continue;
        std::string path = c.path ? path_entry(c.path) : "HOME=/";
        test_support::Store store{path.c_str()};
        EXPECT_EQ(joined(tq_complete_commands(store.head(), c.prefix)), c.expected);
    }
}

TEST_F(CompletionPath, ReadsPathAsTheStoreHoldsItAtTheTab) {
    std::string first = path_entry("@/one");
    test_support::Store store{first.c_str()};
    EXPECT_EQ(joined(tq_complete_commands(store.head(), "tq-t")), "tq-twice");
    std::string second = path_entry("@/two");
    heap_str value{strdup(second.c_str() + 5), &std::free};
    ASSERT_EQ(set_value_by_key("PATH", value.release(), store.head()), 0);
    EXPECT_EQ(joined(tq_complete_commands(store.head(), "tq-t")), "tq-twice tq-two");
}

struct BelowCase {
    const char *name;
    const char *path;
    const char *word;
    const char *expected;
};

constexpr BelowCase kBelowCases[] = {
    {"programs and directories below a PATH entry", "@/one", "sub/tq", "sub/tq-deep sub/tq-inner/"},
    {"a subdirectory in no PATH entry offers nothing", "@/two", "sub/tq", ""},
    {"a deeper directory", "@/one", "sub/tq-inner/", ""},
    {"the directory itself", "@/none:@", "one/tq-d", "one/tq-dir/ one/tq-dirlink/"},
};

TEST_F(CompletionPath, CompletesAWordWithASlashBelowEachPathEntry) {
    for (const BelowCase &c : kBelowCases) {
        const support::TableRow row(c.name);
        if (!row.selected()) continue;
        std::string path = path_entry(c.path);
        test_support::Store store{path.c_str()};
        EXPECT_EQ(joined(tq_complete_below_path(store.head(), c.word)), c.expected);
    }
}

TEST_F(CompletionPath, LeavesNoDescriptorOpen) {
    std::string path = path_entry("@/one:@/two:@/one/sub");
    test_support::Store store{path.c_str()};
    const int before = test_support::open_fd_count();
    EXPECT_NE(joined(tq_complete_commands(store.head(), "")), "");
    EXPECT_NE(joined(tq_complete_below_path(store.head(), "sub/")), "");
    EXPECT_EQ(test_support::open_fd_count(), before);
}

struct VariableCase {
    const char *name;
    const char *prefix;
    const char *expected;
};

constexpr VariableCase kVariableCases[] = {
    {"every reachable name for an empty prefix", "", "HOME HOSTNAME PATH TQ_EMPTY TQ_NOVALUE"},
    {"names starting with the prefix, in key order", "HO", "HOME HOSTNAME"},
    {"a whole name", "PATH", "PATH"},
    {"nothing starts with it", "X", ""},
};

// Names with a byte that ends a `$` name or a word, or that start with '?', are out of reach.
TEST(CompletionVariables, OffersTheNamesAReferenceCanReach) {
    test_support::Store store{
        "PATH=/bin", "HOME=/h",     "HOSTNAME=box", "TQ_EMPTY=",      "A B=spaced",
        "C$D=money", "E\"F=quoted", "?Q=question",  "G'H=apostrophe", "I|J=piped"};
    char novalue[] = "TQ_NOVALUE";
    ASSERT_EQ(create_value_by_key(strdup(novalue), nullptr, store.head()), 0);
    for (const VariableCase &c : kVariableCases) {
        const support::TableRow row(c.name);
        if (!row.selected()) continue;
        EXPECT_EQ(joined(tq_complete_variables(store.head(), c.prefix)), c.expected);
    }
}

}  // namespace
