// Built-ins when memory runs out: the one message, nothing changed, nothing leaked.

#include <unistd.h>

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "alloc_fault.h"
#include "builtins/builtins.h"
#include "builtins_test_support.h"
#include "support/table_row.h"

namespace {

using builtins_test::CwdGuard;
using builtins_test::Store;
using builtins_test::Words;
using support::Capture;
using support::TempDir;

constexpr const char *kMallocFailed = "tarvoline: malloc failed\n";

struct ExportCase {
    const char *name;
    std::initializer_list<const char *> imported;
    const char *word;
    const char *after;  // Store::dump() once nothing fails
    // A lower bound on the index of the first run that meets no failure: with 4, runs 0 to 3 must
    // each hit a failing allocation.
    int allocations;    // at least this many can fail
};

const ExportCase kExportCases[] = {
    {"new assignment", {}, "A=1", "A=1", 4},
    {"new empty value", {}, "A=", "A=", 4},
    {"replaced value", {"A=1"}, "A=2", "A=2*", 2},
    {"append to a value", {"A=1"}, "A+=x", "A=1x*", 2},
    {"append to nothing", {}, "A+=x", "A=x", 4},
    {"bare name with a value", {"A=1"}, "A", "A=1*", 2},
    {"bare new name", {"C=3"}, "B", "B C=3*", 3},
};

TEST(BuiltinsOutOfMemory, ExportReportsAndLeavesTheStoreAlone) {
    ALLOC_FAULT_REQUIRE_HOOKS();
    for (const ExportCase &c : kExportCases) {
        const support::TableRow row(c.name);
        if (!row.selected()) continue;
        // One store serves every run of a case. Failed runs must leave it untouched, and the sweep
        // ends at the first success, so "A+=x" on "A=1" is applied once and gives "A=1x", not
        // "A=1xx".
        Store store(c.imported);
        const std::string before = store.dump();
        Capture out;
        Capture err(2);
        Words words({c.word});
        const auto run = [&] { return tq_export(store.head(), words.get(), out.fd()); };
        // Runs after the failure is disarmed, so dump() and the string comparisons here cannot use
        // up the failing allocation.
        const auto check = [&](int result, bool failed) {
            EXPECT_EQ(out.drain(), "");
            if (failed) {
                EXPECT_EQ(result, 1);
                // Draining on every run keeps one run's message out of the next comparison, as err
                // is shared by the whole sweep.
                EXPECT_EQ(err.drain(), kMallocFailed);
                EXPECT_EQ(store.dump(), before);
                return;
            }
            EXPECT_EQ(result, 0);
            EXPECT_EQ(err.drain(), "");
            EXPECT_EQ(store.dump(), c.after);
        };
        EXPECT_GE(alloc_fault::EveryAllocationFailing(run, check), c.allocations);
    }
}

TEST(BuiltinsOutOfMemory, RelativeCdReportsAndStays) {
    ALLOC_FAULT_REQUIRE_HOOKS();
    CwdGuard guard;
    TempDir tree;
    tree.make_dirs("sub");
    ASSERT_EQ(chdir(tree.path().c_str()), 0);
    Capture out;
    Capture err(2);
    Words words({"sub"});
    const auto run = [&] { return move_folder(words.get(), out.fd()); };
    // The word is relative, so each retry depends on the failed run before it having stayed in the
    // tree's root; after a stray move, "sub" would be looked up inside "sub".
    const auto check = [&](int result, bool failed) {
        EXPECT_EQ(out.drain(), "");
        if (failed) {
            EXPECT_EQ(result, 1);
            EXPECT_EQ(err.drain(), kMallocFailed);
            EXPECT_EQ(builtins_test::cwd(), tree.path());
            return;
        }
        EXPECT_EQ(result, 0);
        EXPECT_EQ(err.drain(), "");
        EXPECT_EQ(builtins_test::cwd(), tree.file("sub"));
    };
    // The directory text, the "/word" tail and the joined path.
    EXPECT_GE(alloc_fault::EveryAllocationFailing(run, check), 3);
}

TEST(BuiltinsOutOfMemory, WorkingDirectoryTextReportsOnStandardError) {
    ALLOC_FAULT_REQUIRE_HOOKS();
    CwdGuard guard;
    TempDir tree;
    ASSERT_EQ(chdir(tree.path().c_str()), 0);
    Capture out;
    Capture err(2);
    const auto run = [&] { return get_pwd(out.fd()); };
    // On success the caller owns the returned text; on failure there is only a null pointer and
    // the message on standard error, with nothing to release.
    const auto check = [&](char *dir, bool failed) {
        EXPECT_EQ(out.drain(), "");
        if (failed) {
            EXPECT_EQ(dir, nullptr);
            EXPECT_EQ(err.drain(), kMallocFailed);
            return;
        }
        // Must be fatal: building a std::string from null is undefined. The assertion leaves only
        // this lambda, and the sweep then stops because it sees the fatal failure.
        ASSERT_NE(dir, nullptr);
        EXPECT_EQ(std::string(dir), tree.path());
        EXPECT_EQ(err.drain(), "");
        // The sweep counts live blocks before calling check but requires zero growth only of
        // failed runs, so this block is not reported as a leak.
        free(dir);
    };
    EXPECT_GE(alloc_fault::EveryAllocationFailing(run, check), 1);
}

}  // namespace
