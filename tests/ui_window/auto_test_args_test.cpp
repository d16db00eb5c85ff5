/*
 * Checks parseAutoTestArguments against a table of argument lists. The rows show the rule: the
 * option counts only as an exact lower-case argument after the program name, and needs three
 * values after it for input, output and snapshot folder. A fourth value becomes the mode (default
 * "gui") and anything further is ignored. The first occurrence wins even when later values equal
 * the option.
 */
#include "auto_test_args.h"

#include <gtest/gtest.h>

namespace {

// One row: the arguments as received, whether a request is expected, and the four values it should
// carry.
struct ArgsCase {
    const char* name;
    QStringList args;
    bool requested;
    QString input, output, snaps, mode;
};

TEST(AutoTestArguments, Table)
{
    const QString opt = QStringLiteral("--auto-test");
    const ArgsCase cases[] = {
        {"three values", {"Lumitra", opt, "a", "b", "c"}, true, "a", "b", "c", "gui"},
        {"mode and extra", {"Lumitra", opt, "a", "b", "c", "shot", "extra"}, true, "a", "b", "c", "shot"},
        {"two values only", {"Lumitra", opt, "a", "b"}, false, {}, {}, {}, {}},
        {"first of two complete",
         {"Lumitra", opt, "a", "b", "c", opt, "d", "e", "f"},
         true,
         "a",
         "b",
         "c",
         "--auto-test"},
        {"second occurrence inside the first",
         {"Lumitra", opt, "a", opt, "d", "e", "f"},
         true,
         "a",
         "--auto-test",
         "d",
         "e"},
        {"upper case", {"Lumitra", "--AUTO-TEST", "a", "b", "c"}, false, {}, {}, {}, {}},
        {"with equals", {"Lumitra", "--auto-test=a", "b", "c", "d"}, false, {}, {}, {}, {}},
        {"option as program name", {opt, "a", "b", "c"}, false, {}, {}, {}, {}},
        {"no option", {"Lumitra"}, false, {}, {}, {}, {}},
    };
    for (const ArgsCase& c : cases) {
        SCOPED_TRACE(c.name);
        const AutoTestRequest r = parseAutoTestArguments(c.args);
        EXPECT_EQ(r.requested, c.requested);
        // The values are compared only for rows that expect a request.
        if (!c.requested)
            continue;
        EXPECT_EQ(r.inputPath, c.input);
        EXPECT_EQ(r.outputPath, c.output);
        EXPECT_EQ(r.snapshotDir, c.snaps);
        EXPECT_EQ(r.mode, c.mode);
    }
}

} // namespace
