#pragma once

// One row of a table test run alone. A loop over the rows of a table names each row with a
// TableRow in place of SCOPED_TRACE, and goes on to the next row when it is not selected:
//
//     for (const Case &c : kCases) {
//         const support::TableRow row(c.name);
//         if (!row.selected()) continue;
//         ...
//
// TQ_ROW=<text> in the environment selects the rows whose name holds <text>, in every table loop
// of the tests that run (`TQ_ROW='cat<<EOF' build/unit_format --gtest_filter=Formatter.*`);
// unset or empty, every row. With TQ_ROW set, each test whose loops met rows says at its end how
// many of them ran, so a name that matches nothing does not pass unseen. The tables of the
// end-to-end suite are parameterised instead, a row a test; what loops stay there (the two feeds
// of a row, ...) honour TQ_ROW too.

#include <cstdio>
#include <cstdlib>
#include <source_location>
#include <string>

#include <gtest/gtest.h>

namespace support {

namespace detail {

// The rows the running test met and ran, reported as it ends.
class RowTally : public ::testing::EmptyTestEventListener {
  public:
    void OnTestStart(const ::testing::TestInfo &) override { met_ = ran_ = 0; }
    void OnTestEnd(const ::testing::TestInfo &test) override {
        if (met_ == 0) return;
        std::printf("TQ_ROW=%s: %d of the %d rows of %s.%s ran\n", std::getenv("TQ_ROW"), ran_,
                    met_, test.test_suite_name(), test.name());
        met_ = ran_ = 0;
    }
    void count(bool ran) {
        ++met_;
        if (ran) ++ran_;
    }

  private:
    int met_ = 0;
    int ran_ = 0;
};

// The tally, listening once TQ_ROW first selects (GoogleTest owns it from then on).
inline RowTally &row_tally() {
    static RowTally *const tally = [] {
        RowTally *made = new RowTally;
        ::testing::UnitTest::GetInstance()->listeners().Append(made);
        return made;
    }();
    return *tally;
}

}  // namespace detail

// The text TQ_ROW selects rows by; null when every row runs.
inline const char *selected_rows() {
    const char *wanted = std::getenv("TQ_ROW");
    return wanted && *wanted ? wanted : nullptr;
}

class TableRow {
  public:
    // Names the row in every failure reported while it lives, as SCOPED_TRACE(name) would.
    explicit TableRow(const std::string &name,
                      std::source_location where = std::source_location::current())
        : trace_(where.file_name(), static_cast<int>(where.line()), name) {
        const char *wanted = selected_rows();
        selected_ = !wanted || name.find(wanted) != std::string::npos;
        if (wanted) detail::row_tally().count(selected_);
    }
    TableRow(const TableRow &) = delete;
    TableRow &operator=(const TableRow &) = delete;

    bool selected() const { return selected_; }

  private:
    ::testing::ScopedTrace trace_;
    bool selected_ = true;
};

}  // namespace support
