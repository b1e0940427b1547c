// Sizes and byte values far beyond everyday use: long pipelines, long scripts and lines, every
// byte a line or a document can hold, big here-documents, and descriptor limits a line does not
// fit in. Each run has a deadline and an exact outcome.

#include <cstdio>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "harness.h"

namespace {

using e2e::repeated;

using e2e::visible;

// Equality of texts too big to print: on a mismatch, the sizes and the bytes around the first
// difference.
testing::AssertionResult same_bytes(const std::string &actual, const std::string &expected) {
    if (actual == expected) return testing::AssertionSuccess();
    size_t at = 0;
    while (at < actual.size() && at < expected.size() && actual[at] == expected[at])
        ++at;
    const size_t from = at < 40 ? 0 : at - 40;
    return testing::AssertionFailure() << "got " << actual.size() << " bytes, expected "
                                       << expected.size() << "; first difference at byte " << at
                                       << "\n  got:      ..." << visible(actual.substr(from, 80))
                                       << "\n  expected: ..." << visible(expected.substr(from, 80));
}

// `head` piped into `count` copies of `stage`.
std::string pipeline(const std::string &head, const std::string &stage, size_t count) {
    std::string line = head;
    for (size_t i = 0; i < count; ++i)
        line += " | " + stage;
    return line;
}

std::string byte_range(int first, int last) {
    std::string out;
    for (int c = first; c <= last; ++c)
        out += static_cast<char>(c);
    return out;
}

// 0x01 to 0x1f and 0x7f.
std::string control_bytes() {
    return byte_range(1, 31) + '\x7f';
}

// The control characters a line can hold: all but the newline that ends it.
std::string line_control_bytes() {
    return byte_range(1, 9) + byte_range(11, 31) + '\x7f';
}

std::string high_bytes() {
    return byte_range(0x80, 0xff);
}

constexpr size_t kMiB = 1024 * 1024;

// The shell starts every stage at once and joins them by pipes made one at a time, so neither the
// number of processes nor a limit of descriptors below the number of stages stops the line.
struct PipelineCase {
    const char *name;
    const char *head;
    size_t cats;
    int max_fds;
};

constexpr PipelineCase kPipelines[] = {
    {"500 cat stages after a built-in", "echo hi", 500, 0},
    {"500 cat stages after a program", "/bin/echo hi", 500, 0},
    {"40 stages under a limit of 32 descriptors, after a built-in", "echo hi", 39, 32},
    {"40 stages under a limit of 32 descriptors, after a program", "/bin/echo hi", 39, 32},
};

void PrintTo(const PipelineCase &c, std::ostream *out) {
    *out << c.name;
}

class StressLongPipelinesRunToTheEnd : public ::testing::TestWithParam<PipelineCase> {};

TEST_P(StressLongPipelinesRunToTheEnd, Row) {
    const PipelineCase &c = GetParam();
    SCOPED_TRACE(c.name);
    const std::string line = pipeline(c.head, "cat", c.cats);
    e2e::Options options;
    options.max_fds = c.max_fds;
    options.timeout_ms = 20000;
    const e2e::Result result = e2e::run(line + "\necho after\n", options);
    ASSERT_FALSE(result.timed_out);
    EXPECT_EQ(result.out,
              e2e::transcript(result.prompt, {line, "echo after"}, {"hi\n", "after\n"}));
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 0);
    EXPECT_FALSE(result.outlived);
    // The descriptor check ran at the last prompt.
    EXPECT_FALSE(result.fds_at_prompt.empty());
}

INSTANTIATE_TEST_SUITE_P(Rows, StressLongPipelinesRunToTheEnd, ::testing::ValuesIn(kPipelines),
                         e2e::RowName());

TEST(Stress, ScriptOfOneHundredThousandLines) {
    // Readline's history walk makes the run grow with the square of the line count: under
    // Valgrind a tenth of the script already checks every line's memory and takes minutes.
    const int kLines = e2e::under_valgrind() ? 10000 : 100000;
    std::vector<std::string> lines;
    std::vector<std::string> outputs;
    std::string input;
    for (int i = 1; i <= kLines; ++i) {
        lines.push_back("echo " + std::to_string(i));
        outputs.push_back(std::to_string(i) + "\n");
        input += lines.back() + "\n";
    }
    e2e::Options options;
    // Readline goes through its whole history after every line, so the run grows with the
    // square of the number of lines.
    options.timeout_ms = 90000;
    const e2e::Result result = e2e::run(input, options);
    ASSERT_FALSE(result.timed_out);
    EXPECT_TRUE(same_bytes(result.out, e2e::transcript(result.prompt, lines, outputs)));
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 0);
    EXPECT_FALSE(result.fds_at_prompt.empty());
}

// A line of 1 MiB goes through the checks, the formatter, the split and the expansion whole.
// Readline echoes a line verbatim only while it fits the screen width, so the width exceeds it.
struct MebibyteLine {
    std::string line;
    std::string out;
};

// Many words, expansions among them; built-in echo joins them with single spaces.
MebibyteLine words_and_expansions() {
    MebibyteLine made = {"echo", ""};
    for (int i = 0; made.line.size() < kMiB - 16; ++i) {
        char word[16];
        std::snprintf(word, sizeof word, "w%06d", i);
        const bool expanded = i % 16 == 15;
        made.line += expanded ? " $V" : std::string(" ") + word;
        made.out += (made.out.empty() ? "" : " ") + std::string(expanded ? "value" : word);
    }
    made.line += " " + std::string(kMiB - made.line.size() - 1, 'z');
    made.out += " " + std::string(made.line.size() - made.line.rfind(' ') - 1, 'z') + "\n";
    return made;
}

// One quoted word: its runs of spaces and its operators are text, and it keeps its quotes.
MebibyteLine one_quoted_word() {
    const std::string unit = "a  | b < c >> d    ";
    const std::string word = "\"" + repeated(unit, kMiB / unit.size()) + "\"";
    return {"echo " + word + " | wc -c", std::to_string(word.size() + 1) + "\n"};
}

// The lines are made when the row runs, not whenever the table is listed.
struct MebibyteCase {
    const char *name;
    MebibyteLine (*make)();
    bool exactly_a_mebibyte;  // the line, not counting its newline
};

void PrintTo(const MebibyteCase &c, std::ostream *out) {
    *out << c.name;
}

constexpr MebibyteCase kMebibyteCases[] = {
    {"many words and expansions", words_and_expansions, true},
    {"one quoted word with spaces and operators", one_quoted_word, false},
};

class StressLineOfOneMebibyte : public ::testing::TestWithParam<MebibyteCase> {};

TEST_P(StressLineOfOneMebibyte, Row) {
    const MebibyteCase &c = GetParam();
    SCOPED_TRACE(c.name);
    const MebibyteLine made = c.make();
    if (c.exactly_a_mebibyte) {
        ASSERT_EQ(made.line.size(), kMiB);
    }
    e2e::Options options;
    options.env = {"COLUMNS=" + std::to_string(4 * kMiB), "V=value"};
    options.timeout_ms = 60000;
    const e2e::Result result = e2e::run(made.line + "\n", options);
    ASSERT_FALSE(result.timed_out);
    EXPECT_TRUE(same_bytes(result.out, e2e::transcript(result.prompt, {made.line}, {made.out})));
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 0);
}

INSTANTIATE_TEST_SUITE_P(Rows, StressLineOfOneMebibyte, ::testing::ValuesIn(kMebibyteCases),
                         e2e::RowName());

// Every byte but NUL, in words, variable values, file names and here-documents. What a command
// printed is read back from files, since Readline shows control characters in its echo as caret
// pairs.
struct ByteCase {
    std::string name;
    std::string input;
    std::map<std::string, std::string> files;  // name -> exact content
    std::vector<std::string> env = {};
};

std::vector<ByteCase> byte_cases() {
    const std::string high = high_bytes();
    const std::string ctrl = control_bytes();
    // Without a terminal a script's bytes are text: none of them is an editing key.
    const std::string in_line = line_control_bytes();
    // Everything a here-document line can hold: no NUL, no newline, and no `$`, which would
    // start a name.
    const std::string document_line = byte_range(1, 9) + byte_range(11, 35) + byte_range(37, 255);
    return {
        {"bytes 0x80 to 0xff in a word",
         "echo x" + high + "y > out\n",
         {{"out", "x" + high + "y\n"}}},
        {"control characters in a word",
         "echo a" + in_line + "b > out\n",
         {{"out", "a" + in_line + "b\n"}}},
        {"a tab is part of a word, not a separator", "echo a\tb c > out\n", {{"out", "a\tb c\n"}}},
        {"bytes 0x80 to 0xff in a value",
         "export V=" + high + "\necho $V \"$V\" > out\n",
         {{"out", high + " \"" + high + "\"\n"}}},
        {"control characters in a value",
         "export V=a" + in_line + "b\necho $V > out\n",
         {{"out", "a" + in_line + "b\n"}}},
        {"a value from the environment",
         "echo $V > out\n",
         {{"out", high + ctrl + "\n"}},
         {"V=" + high + ctrl}},
        {"bytes 0x80 to 0xff in a file name",
         "echo data > n" + high + "\ncat < n" + high + " > copy\n",
         {{"n" + high, "data\n"}, {"copy", "data\n"}}},
        {"control characters in a file name",
         "echo data > c" + in_line + "d\ncat < c" + in_line + "d > copy\n",
         {{"c" + in_line + "d", "data\n"}, {"copy", "data\n"}}},
        {"a here-document of every other byte, a value expanded in it",
         "export V=" + high + "\ncat << E > out\n" + document_line + "\nv=$V\n" +
             ctrl.substr(0, 9) + "\nE\n",
         {{"out", document_line + "\nv=" + high + "\n" + ctrl.substr(0, 9) + "\n"}}},
        {"UTF-8 text in a UTF-8 locale",
         "echo \xc3\xa9t\xc3\xa9 \xe2\x82\xac \xf0\x9d\x84\x9e > \xc3\xbc\n"
         "export U=\xe2\x82\xac\ncat \xc3\xbc > out\necho $U >> out\n",
         {{"\xc3\xbc", "\xc3\xa9t\xc3\xa9 \xe2\x82\xac \xf0\x9d\x84\x9e\n"},
          {"out", "\xc3\xa9t\xc3\xa9 \xe2\x82\xac \xf0\x9d\x84\x9e\n\xe2\x82\xac\n"}},
         {"LANG=C.UTF-8"}},
    };
}

void PrintTo(const ByteCase &c, std::ostream *out) {
    *out << c.name;
}

class StressEveryByteButNulPassesUnchanged : public ::testing::TestWithParam<ByteCase> {};

TEST_P(StressEveryByteButNulPassesUnchanged, Row) {
    const ByteCase &c = GetParam();
    SCOPED_TRACE(c.name);
    e2e::TempDir dir;
    e2e::Options options;
    options.cwd = dir.path();
    options.env = c.env;
    options.timeout_ms = 10000;
    const e2e::Result result = e2e::run(c.input, options);
    ASSERT_FALSE(result.timed_out);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 0);
    for (const auto &[name, content] : c.files) {
        SCOPED_TRACE(visible(name));
        ASSERT_TRUE(dir.exists(name));
        EXPECT_TRUE(same_bytes(dir.read(name), content));
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, StressEveryByteButNulPassesUnchanged,
                         ::testing::ValuesIn(byte_cases()), e2e::RowName());

// 10 MiB typed into a here-document reaches the command whole. With everything written at once
// the document is the last input: the line reader may read past its delimiter. Paced, the shell
// goes on after it.
constexpr size_t kTenMiB = 10 * kMiB;

// 64-byte lines, each different.
std::string short_lines() {
    std::string lines;
    for (size_t i = 0; lines.size() < kTenMiB; ++i) {
        char line[65];
        std::snprintf(line, sizeof line, "%08zu%055zu\n", i, i * 7919);
        lines += line;
    }
    return lines;
}

// 1 MiB lines, with tabs, high bytes, control characters, quotes and a lone `$`.
std::string long_lines() {
    const std::string tail = "\t\x80\xff\x1b\r $ x\"'y'\"\n";
    const std::string long_line =
        repeated("0123456789abcdef", kMiB / 16).substr(0, kMiB - tail.size()) + tail;
    return repeated(long_line, 10);
}

struct DocumentCase {
    const char *name;
    std::string line;
    std::string (*body)();  // made when the row runs
    size_t body_lines;
    bool paced;
    // The line after the document, which prints the document's size.
    std::string after;
    const char *file;  // where the document lands, when it is kept
};

void PrintTo(const DocumentCase &c, std::ostream *out) {
    *out << c.name;
}

const DocumentCase kDocumentCases[] = {
    {"short lines counted", "cat << EOF | wc -c", short_lines, kTenMiB / 64, false, "", nullptr},
    {"short lines kept in a file", "cat << EOF > doc", short_lines, kTenMiB / 64, false, "", "doc"},
    {"long lines kept in a file, then the shell goes on", "cat << EOF > doc", long_lines, 10, true,
     "wc -c < doc", "doc"},
};

class StressHereDocumentOfTenMebibytes : public ::testing::TestWithParam<DocumentCase> {};

TEST_P(StressHereDocumentOfTenMebibytes, Row) {
    const DocumentCase &c = GetParam();
    SCOPED_TRACE(c.name);
    const std::string body = c.body();
    ASSERT_EQ(body.size(), kTenMiB);
    e2e::TempDir dir;
    e2e::Options options;
    options.cwd = dir.path();
    options.paced = c.paced;
    options.timeout_ms = 60000;
    std::string input = c.line + "\n" + body + "EOF\n";
    if (!c.after.empty()) input += c.after + "\n";
    const e2e::Result result = e2e::run(input, options);
    ASSERT_FALSE(result.timed_out);
    // The document prompt comes before every line read, the delimiter's included.
    std::string expected = result.prompt + c.line + "\n" + repeated("> ", c.body_lines + 1);
    if (!c.file) expected += std::to_string(body.size()) + "\n";
    expected += result.prompt;
    if (!c.after.empty())
        expected += c.after + "\n" + std::to_string(body.size()) + "\n" + result.prompt;
    EXPECT_TRUE(same_bytes(result.out, expected));
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 0);
    if (c.file) {
        EXPECT_TRUE(same_bytes(dir.read(c.file), body));
    }
    EXPECT_FALSE(result.fds_at_prompt.empty());
}

INSTANTIATE_TEST_SUITE_P(Rows, StressHereDocumentOfTenMebibytes,
                         ::testing::ValuesIn(kDocumentCases), e2e::RowName());

// Redirections of one piece are opened one after another, each closing the one before.
TEST(Stress, ManyRedirectionsInOnePieceUnderALimitOf32Descriptors) {
    constexpr int kCount = 40;
    std::string outputs = "echo hi";
    std::string inputs = "cat";
    for (int i = 1; i <= kCount; ++i) {
        outputs += " > f" + std::to_string(i);
        inputs += " < in";
    }
    // Documents last: the line reader may read past the last delimiter into what follows.
    std::string documents = "cat";
    std::string bodies;
    for (int i = 1; i <= kCount; ++i) {
        documents += " << A";
        bodies += "doc " + std::to_string(i) + "\nA\n";
    }
    e2e::TempDir dir;
    dir.write("in", "from in\n");
    e2e::Options options;
    options.cwd = dir.path();
    options.max_fds = 32;
    const std::string input = outputs + "\n" + inputs + "\n" + documents + "\n" + bodies;
    const e2e::Result result = e2e::run(input, options);
    ASSERT_FALSE(result.timed_out);
    EXPECT_EQ(result.out, result.prompt + outputs + "\n" + result.prompt + inputs + "\nfrom in\n" +
                              result.prompt + documents + "\n" + repeated("> ", 2 * kCount) +
                              "doc " + std::to_string(kCount) + "\n" + result.prompt);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 0);
    EXPECT_FALSE(result.fds_at_prompt.empty());
    for (int i = 1; i <= kCount; ++i) {
        const std::string name = "f" + std::to_string(i);
        SCOPED_TRACE(name);
        ASSERT_TRUE(dir.exists(name));
        EXPECT_EQ(dir.read(name), i == kCount ? "hi\n" : "");
    }
}

// Every piece holds its redirection from the parse until it runs, and the connection to the next
// command is made only then. With 32 descriptors, 29 beyond the standard ones: a line whose
// pieces hold 27 files still has two for its first pipe and runs; one holding 28 cannot make it,
// and the shell stops, saying why, with the slot at 1; beyond 29 the probes fail too, each
// failed piece says so, the parse goes on, and then the shell stops the same way.
constexpr int kLimit = 32;
constexpr int kFree = kLimit - 3;

struct LimitCase {
    const char *name;
    std::string line;
    bool runs;        // the line runs and so does the next one
    std::string out;  // what the line prints when it runs
    std::string err;
    int status;
    int output_files;  // o1 to o<n> are made; none is written
};

void PrintTo(const LimitCase &c, std::ostream *out) {
    *out << c.name;
}

std::vector<LimitCase> limit_cases() {
    const std::string no_file = "tarvoline: in: No such file or directory\n";
    const std::string no_pipe = "tarvoline: cannot connect the commands: Too many open files\n";
    std::string outputs_line;
    std::string outputs_err;
    for (int i = 1; i <= 40; ++i) {
        const std::string name = "o" + std::to_string(i);
        outputs_line += (i > 1 ? " | echo " : "echo ") + std::to_string(i) + " > " + name;
        if (i > kFree) outputs_err += "tarvoline: " + name + ": Permission denied\n";
    }
    return {
        {"27 files and a pipe fit", pipeline("cat < in", "cat < in", kFree - 3), true, "text\n", "",
         0, 0},
        {"28 files leave no room for the pipe", pipeline("cat < in", "cat < in", kFree - 2), false,
         "", no_pipe, 1, 0},
        // yes fills its pipe and waits; the shell's end closes the reading side.
        {"a started program ends with the shell", pipeline("yes", "cat < in", kFree - 2), false, "",
         no_pipe, 1, 0},
        {"40 input files", pipeline("cat < in", "cat < in", 39), false, "",
         repeated(no_file, 40 - kFree) + no_pipe, 1, 0},
        {"40 output files", outputs_line, false, "", outputs_err + no_pipe, 1, kFree},
    };
}

class StressPiecesBeyondALimitOf32Descriptors : public ::testing::TestWithParam<LimitCase> {};

TEST_P(StressPiecesBeyondALimitOf32Descriptors, StopTheShell) {
    const LimitCase &c = GetParam();
    SCOPED_TRACE(c.name);
    e2e::TempDir dir;
    dir.write("in", "text\n");
    e2e::Options options;
    options.cwd = dir.path();
    options.max_fds = kLimit;
    const std::string next = "echo next";
    const e2e::Result result = e2e::run(c.line + "\n" + next + "\n", options);
    ASSERT_FALSE(result.timed_out);
    EXPECT_FALSE(result.outlived);
    if (c.runs) {
        EXPECT_EQ(result.out, e2e::transcript(result.prompt, {c.line, next}, {c.out, "next\n"}));
        EXPECT_FALSE(result.fds_at_prompt.empty());
    } else {
        EXPECT_EQ(result.out, result.prompt + c.line + "\n");
    }
    EXPECT_EQ(result.err, c.err);
    EXPECT_EQ(result.status, c.status);
    for (int i = 1; i <= 40; ++i) {
        const std::string name = "o" + std::to_string(i);
        if (i <= c.output_files) {
            EXPECT_TRUE(dir.exists(name)) << name;
        }
        EXPECT_EQ(dir.read(name), "") << name;
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, StressPiecesBeyondALimitOf32Descriptors,
                         ::testing::ValuesIn(limit_cases()), e2e::RowName());

}  // namespace
