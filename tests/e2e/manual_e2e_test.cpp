// The session shown under EXAMPLES in the manual page is replayed on a terminal and must appear
// on the screen exactly as the manual prints it.

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "harness.h"
#include "pty_steps.h"

namespace {

using namespace e2e::pty;

constexpr const char *kManualDir = "/home/ann";

// One line of the example session: what the screen shows and which part of it was typed.
struct SessionLine {
    std::string shown;
    std::string typed;  // empty for a line the shell printed by itself
    bool has_typing = false;
};

void replace_all(std::string &text, const std::string &from, const std::string &to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

// The text a roff line of the example block renders to, and its bold (typed) part.
SessionLine render(std::string line) {
    replace_all(line, "\\-", "-");
    replace_all(line, "\\(dq", "\"");
    replace_all(line, "\\e", "\\");
    SessionLine rendered;
    const size_t bold = line.find("\\fB");
    if (bold != std::string::npos) {
        const size_t end = line.find("\\fR", bold);
        rendered.typed = line.substr(bold + 3, end - bold - 3);
        rendered.has_typing = true;
        line = line.substr(0, bold) + rendered.typed;
    }
    rendered.shown = line;
    return rendered;
}

std::vector<SessionLine> example_session() {
    std::ifstream manual(TQ_SOURCE_DIR "/tarvoline.1");
    std::vector<SessionLine> session;
    std::string line;
    bool in_examples = false, in_block = false;
    while (std::getline(manual, line)) {
        if (line.rfind(".SH", 0) == 0) in_examples = line == ".SH EXAMPLES";
        if (!in_examples) continue;
        if (line == ".nf")
            in_block = true;
        else if (line == ".fi")
            break;
        else if (in_block)
            session.push_back(render(line));
    }
    return session;
}

// Each typed line goes once the screen shows what comes before it; the shell ends with the
// session's `exit 3`, and the screen is the manual's text. '@' is the shell's directory.
TEST(Manual, ExampleSessionAppearsAsPrinted) {
    const std::vector<SessionLine> session = example_session();
    ASSERT_GT(session.size(), 10u) << "no example session found in the manual";
    Steps steps;
    std::string expected;
    for (const SessionLine &line : session) {
        std::string shown = line.shown;
        replace_all(shown, kManualDir, "@");
        if (line.has_typing) {
            steps.push_back(expect(shown.substr(0, shown.size() - line.typed.size())));
            steps.push_back(send(line.typed + "\r"));
        }
        expected += shown + "\n";
    }
    run_row({"the example session", {}, {}, steps + Steps{exits(3), transcript_is(expected)}});
}

}  // namespace
