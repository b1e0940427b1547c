/*
 * Checks a family of formatted writers that send text to a file descriptor and return a byte
 * count, or -1 on failure. Most cases are table rows holding a lambda that takes a descriptor;
 * check_single_writes hands it to capture, which runs it on a fresh sink and returns the count
 * beside the recorded writes. via_flag and via_arg build a real argument list, so routines that
 * take a pointer to one can be called from the same rows. Tests whose data is built at run time,
 * or whose descriptor is fixed, use tables of their own.
 */
#include "libtqx/printf/printf.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <climits>
#include <cstdint>
#include <string>
#include <vector>

#include "libtqx_support.h"
#include "support/table_row.h"

namespace {

// Keeps the writes apart, one record each, so a test can check how the output was split as well as
// what it says. The count is the writer's own answer and is never derived from the records.
struct Written {
    int count;
    std::vector<std::string> records;
    std::string bytes() const { return support::joined(records); }
};

// What `call` writes to a fresh descriptor, and what it returns.
template <typename Call>
Written capture(Call call) {
    // The each_write mode is what makes the record count meaningful: joined text could not tell
    // one write from several.
    support::Capture sink(support::Capture::each_write);
    const int count = call(sink.fd());
    return {count, sink.writes()};
}

// Same as tq_dprintf, to hand tq_dprintflag a real argument list.
int via_flag(int fd, const char *flag, ...) {
    // The callee gets the list by address, so the list has to stay alive here until the call
    // returns, and va_end belongs to this function.
    va_list va;
    va_start(va, flag);
    const int count = tq_dprintflag(fd, flag, &va);
    va_end(va);
    return count;
}

// The conversion character travels as an int because va_start needs a last named parameter whose
// type default promotion leaves alone; a char there would be undefined behaviour.
int via_arg(int fd, int arg, ...) {
    va_list va;
    va_start(va, arg);
    const int count = tq_dprintarg(fd, arg, &va);
    va_end(va);
    return count;
}

// The call is a plain function pointer, so a row can only use a lambda that captures nothing. The
// expected bytes are a std::string so that they may contain NUL. The count is stated separately
// because it can differ from the length: a failing call may return -1 after writing a sign.
struct Case {
    const char *name;
    int (*call)(int fd);
    std::string bytes;
    int count;
};

// Each case checks the bytes, the count, and that the whole message leaves in one write.
void check_single_writes(const std::vector<Case> &cases) {
    for (const Case &c : cases) {
        const support::TableRow row(c.name);
        if (!row.selected()) continue;
        const Written written = capture(c.call);
        EXPECT_EQ(written.bytes(), c.bytes);
        EXPECT_EQ(written.count, c.count);
        // When nothing is expected, there must be no record at all.
        EXPECT_EQ(written.records.size(), c.bytes.empty() ? 0u : 1u);
    }
}

// These tables sit at namespace scope so that lambdas without captures can name them. A null
// pointer ends each one. The casts only satisfy the char ** type: the strings are literals and
// must not be written to.
char *g_pair[] = {const_cast<char *>("a"), const_cast<char *>("bc"), nullptr};
char *g_empty_table[] = {nullptr};

// Null arguments differ by conversion: %s prints "(null)", %p prints "(nil)" and %S prints
// nothing. %c keeps only the low byte, so 'A' + 256 still gives "A", and a NUL is written and
// counted like other bytes: two NULs, a space and two NULs make 5. %S adds a newline after each
// string, so "a" and "bc" give 2 + 3 = 5 bytes.
TEST(FormattedWriter, Conversions) {
    check_single_writes({
        {"plain text", [](int fd) { return tq_dprintf(fd, "plain"); }, "plain", 5},
        {"empty format", [](int fd) { return tq_dprintf(fd, ""); }, "", 0},
        {"%s", [](int fd) { return tq_dprintf(fd, "<%s>", "ab"); }, "<ab>", 4},
        {"%s null", [](int fd) { return tq_dprintf(fd, "%s", static_cast<char *>(nullptr)); },
         "(null)", 6},
        {"%s empty", [](int fd) { return tq_dprintf(fd, "%s", ""); }, "", 0},
        {"%d", [](int fd) { return tq_dprintf(fd, "%d", 42); }, "42", 2},
        {"%d zero", [](int fd) { return tq_dprintf(fd, "%d", 0); }, "0", 1},
        {"%d smallest", [](int fd) { return tq_dprintf(fd, "%d", INT_MIN); }, "-2147483648", 11},
        {"%i negative", [](int fd) { return tq_dprintf(fd, "%i", -5); }, "-5", 2},
        {"%u of -1", [](int fd) { return tq_dprintf(fd, "%u", -1); }, "4294967295", 10},
        {"%x", [](int fd) { return tq_dprintf(fd, "%x", 255); }, "ff", 2},
        {"%X", [](int fd) { return tq_dprintf(fd, "%X", 255); }, "FF", 2},
        {"%x zero", [](int fd) { return tq_dprintf(fd, "%x", 0); }, "0", 1},
        {"%x max", [](int fd) { return tq_dprintf(fd, "%x", UINT_MAX); }, "ffffffff", 8},
        {"%c", [](int fd) { return tq_dprintf(fd, "%c", 'A'); }, "A", 1},
        {"%c low byte", [](int fd) { return tq_dprintf(fd, "%c", 'A' + 256); }, "A", 1},
        {"%c NUL", [](int fd) { return tq_dprintf(fd, "%c", 0); }, std::string(1, '\0'), 1},
        {"quit message", [](int fd) { return tq_dprintf(fd, "%c%c %c%c", 0, 0, 0, 0); },
         std::string("\0\0 \0\0", 5), 5},
        {"%p null", [](int fd) { return tq_dprintf(fd, "%p", static_cast<void *>(nullptr)); },
         "(nil)", 5},
        {"%p", [](int fd) { return tq_dprintf(fd, "%p", reinterpret_cast<void *>(0x1a)); }, "0x1a",
         4},
        {"%S", [](int fd) { return tq_dprintf(fd, "%S", g_pair); }, "a\nbc\n", 5},
        {"%S empty", [](int fd) { return tq_dprintf(fd, "%S", g_empty_table); }, "", 0},
        {"%S null", [](int fd) { return tq_dprintf(fd, "%S", static_cast<char **>(nullptr)); }, "",
         0},
        {"arguments in order",
         [](int fd) { return tq_dprintf(fd, "%d-%s-%c-%x", 1, "two", '3', 4); }, "1-two-3-4", 9},
        {"diagnostic",
         [](int fd) { return tq_dprintf(fd, "tarvoline: %s: command not found\n", "ls"); },
         "tarvoline: ls: command not found\n", 33},
    });
}

// A directive is '%', optional digits and a conversion character. The digits have no effect, so
// "%05d" of 42 prints "42". Anything else stays text and consumes no argument: in "%q%d" the 7
// goes to %d, giving "%q7". In "%%%" the first two characters make one '%' and the last, having
// nothing after it, is copied as it stands.
TEST(FormattedWriter, DirectiveRecognition) {
    check_single_writes({
        {"digits are read over", [](int fd) { return tq_dprintf(fd, "%5s|%05d", "ab", 42); },
         "ab|42", 5},
        {"%q is text", [](int fd) { return tq_dprintf(fd, "%q%d", 7); }, "%q7", 3},
        {"%-5d is text", [](int fd) { return tq_dprintf(fd, "%-5d|%d", 9); }, "%-5d|9", 6},
        {"%ld is text", [](int fd) { return tq_dprintf(fd, "%ld|%d", 7); }, "%ld|7", 5},
        {"%%", [](int fd) { return tq_dprintf(fd, "%%%d", 5); }, "%5", 2},
        {"%3%", [](int fd) { return tq_dprintf(fd, "a%3%b%s", "c"); }, "a%bc", 4},
        {"'%' then a directive", [](int fd) { return tq_dprintf(fd, "%%%%"); }, "%%", 2},
        {"'%' alone", [](int fd) { return tq_dprintf(fd, "%"); }, "%", 1},
        {"'%' last", [](int fd) { return tq_dprintf(fd, "abc%"); }, "abc%", 4},
        {"'%' and digits last", [](int fd) { return tq_dprintf(fd, "x%12"); }, "x%12", 4},
        {"'%%' then '%' last", [](int fd) { return tq_dprintf(fd, "%%%"); }, "%%", 2},
        {"directive then '%' last", [](int fd) { return tq_dprintf(fd, "%d%", 1); }, "1%", 2},
    });
}

// A null format is an error with count -1, unlike a null %s argument, which has a printed form.
TEST(FormattedWriter, NullFormatWritesNothing) {
    const Written written = capture([](int fd) { return tq_dprintf(fd, nullptr); });
    EXPECT_EQ(written.count, -1);
    EXPECT_TRUE(written.records.empty());
}

// The three outputs are 10002, 6302 and 10000 bytes long; the second is 300 strings of 20
// characters, each with a newline, between two brackets.
TEST(FormattedWriter, LongOutputKeepsEveryByteAndCount) {
    const std::string text(10000, 't');
    std::string table_text;
    std::vector<std::string> pieces(300, std::string(20, 'p'));
    std::vector<char *> table;
    // The table borrows pointers into the strings of pieces, so that vector must not be resized or
    // its strings changed while the table is in use.
    for (std::string &piece : pieces) {
        table.push_back(piece.data());
        table_text += piece + "\n";
    }
    table.push_back(nullptr);

    // Holds a finished result instead of a function pointer, because these lambdas capture local
    // data and cannot convert to one.
    struct Long {
        const char *name;
        std::string expected;
        Written written;
    };
    // All three calls run while this array is built, even for rows the loop then skips. The last
    // one passes the text itself as the format, which works because it contains no '%'.
    const Long kCases[] = {
        {"long %s", "<" + text + ">",
         capture([&text](int fd) { return tq_dprintf(fd, "<%s>", text.c_str()); })},
        {"long %S", "[" + table_text + "]",
         capture([&table](int fd) { return tq_dprintf(fd, "[%S]", table.data()); })},
        {"long text", text, capture([&text](int fd) { return tq_dprintf(fd, text.c_str()); })},
    };
    for (const Long &c : kCases) {
        const support::TableRow row(c.name);
        if (!row.selected()) continue;
        EXPECT_EQ(c.written.bytes(), c.expected);
        EXPECT_EQ(c.written.count, static_cast<int>(c.expected.size()));
        // Buffered, not byte by byte.
        EXPECT_LE(c.written.records.size(), 4u);
    }
}

TEST(FormattedWriter, StandardDescriptors) {
    struct Target {
        int fd;
        int (*call)();
    };
    // The two functions take no descriptor, so each row names the one its function is expected to
    // use, and the capture is placed on that number.
    const Target kTargets[] = {
        {1, [] { return tq_printf("out %d\n", 1); }},
        {2, [] { return tq_eprintf("out %d\n", 1); }},
    };
    for (const Target &target : kTargets) {
        const support::TableRow row(std::to_string(target.fd));
        if (!row.selected()) continue;
        support::Capture sink(target.fd, support::Capture::each_write);
        const int count = target.call();
        // The writes are copied out and the sink is taken before the first expectation, since
        // gtest reports failures on standard output, which is itself one of the captured
        // descriptors.
        const std::vector<std::string> writes = sink.writes();
        sink.take();
        EXPECT_EQ(count, 6);
        EXPECT_EQ(writes, std::vector<std::string>{"out 1\n"});
    }
}

// The length covers the '%', the digits and the conversion character, so "%12s" gives 4. Zero
// means that no complete directive starts at the first character: "a%d" gives 0 although one
// follows later.
TEST(FormattedWriter, SkipflagMeasuresDirectives) {
    struct Skip {
        const char *str;
        int length;
    };
    constexpr Skip kCases[] = {
        {"%d", 2},   {"%12s", 4}, {"%%", 2},  {"%0%", 3}, {"%S", 2}, {"%q", 0},
        {"%-5d", 0}, {"%", 0},    {"%12", 0}, {"a%d", 0}, {"", 0},
    };
    for (const Skip &c : kCases) {
        const support::TableRow row(c.str);
        if (!row.selected()) continue;
        EXPECT_EQ(tq_skipflag(c.str), c.length);
    }
    for (const char *conversion = "cspdiuxX%S"; *conversion; ++conversion) {
        const support::TableRow row(std::string(1, *conversion));
        if (!row.selected()) continue;
        EXPECT_EQ(tq_isarg(*conversion), 1);
    }
    // The 0 stands for the terminator, which must not count as a conversion. 'D' shows that case
    // matters, although 'X' and 'S' are accepted.
    for (int other : {0, int{'q'}, int{'l'}, int{'o'}, int{'-'}, int{'5'}, int{'D'}}) {
        const support::TableRow row(std::to_string(other));
        if (!row.selected()) continue;
        EXPECT_EQ(tq_isarg(other), 0);
    }
}

// The two dispatchers reject differently: tq_dprintflag returns -1 for a malformed directive,
// while tq_dprintarg returns 0 for an unknown character. The length of the digit set is the base,
// so 10 with "01" gives "1010"; a set needs at least two digits and no repeats. In the signed
// routine a null set is refused before the sign is written. INT64_MIN is included because its
// magnitude does not fit in int64_t.
TEST(FormattedWriter, ConversionRoutines) {
    check_single_writes({
        {"flag", [](int fd) { return via_flag(fd, "%3d rest", -12); }, "-12", 3},
        {"flag not a directive", [](int fd) { return via_flag(fd, "%q", 1); }, "", -1},
        {"flag unfinished", [](int fd) { return via_flag(fd, "%12"); }, "", -1},
        {"arg", [](int fd) { return via_arg(fd, 's', "xyz"); }, "xyz", 3},
        {"arg outside set", [](int fd) { return via_arg(fd, 'q', 5); }, "", 0},
        {"arg %", [](int fd) { return via_arg(fd, '%'); }, "%", 1},
        {"putchar", [](int fd) { return tq_putchar_fd_p(fd, 'z'); }, "z", 1},
        {"putstr", [](int fd) { return tq_putstr_fd_p(fd, "word"); }, "word", 4},
        {"putstr null", [](int fd) { return tq_putstr_fd_p(fd, nullptr); }, "(null)", 6},
        {"binary", [](int fd) { return tq_dprintul_base(fd, 10, "01"); }, "1010", 4},
        {"zero is first digit", [](int fd) { return tq_dprintul_base(fd, 0, "ab"); }, "a", 1},
        {"null set", [](int fd) { return tq_dprintul_base(fd, 5, nullptr); }, "", -1},
        {"one-digit set", [](int fd) { return tq_dprintul_base(fd, 5, "0"); }, "", -1},
        {"repeated digit", [](int fd) { return tq_dprintul_base(fd, 5, "0120"); }, "", -1},
        {"empty set", [](int fd) { return tq_dprintul_base(fd, 5, ""); }, "", -1},
        {"unsigned max", [](int fd) { return tq_dprintul(fd, UINT64_MAX); }, "18446744073709551615",
         20},
        {"binary max", [](int fd) { return tq_dprintul_base(fd, UINT64_MAX, "01"); },
         std::string(64, '1'), 64},
        {"signed min", [](int fd) { return tq_dprintl_base(fd, INT64_MIN, "0123456789"); },
         "-9223372036854775808", 20},
        {"signed null set", [](int fd) { return tq_dprintl_base(fd, -5, nullptr); }, "", -1},
        // The sign is out before the set is found invalid.
        {"signed invalid set", [](int fd) { return tq_dprintl_base(fd, -5, "0"); }, "-", -1},
        {"signed positive invalid", [](int fd) { return tq_dprintl_base(fd, 5, "00"); }, "", -1},
        {"hex", [](int fd) { return tq_dprintx(fd, 0xbeef); }, "beef", 4},
        {"upper hex", [](int fd) { return tq_dprint_upperx(fd, 0xbeef); }, "BEEF", 4},
        {"pointer", [](int fd) { return tq_dprintptr(fd, reinterpret_cast<void *>(0xabc)); },
         "0xabc", 5},
        {"null pointer", [](int fd) { return tq_dprintptr(fd, nullptr); }, "(nil)", 5},
        {"table", [](int fd) { return tq_dprintstrtab(fd, g_pair); }, "a\nbc\n", 5},
        {"null table", [](int fd) { return tq_dprintstrtab(fd, nullptr); }, "", 0},
    });
}

}  // namespace
