// The shared rules for HOST:PORT and numbers, and the option table every program parses with.
#include <gtest/gtest.h>

#include "appserver/OptionTable.h"
#include "broker/Endpoint.h"
#include "tests/common/TestSupport.h"

namespace velmora::testing {
namespace {

TEST(EndpointTest, OneSetOfRules) {
    struct Case {
        std::string text;
        int lowestPort;
        std::string host;  // empty: refused
        int port;
    };
    const Case cases[] = {
        {"127.0.0.1:3390", 1, "127.0.0.1", 3390},
        {"example.org:1", 1, "example.org", 1},
        {"[::1]:65535", 1, "::1", 65535},
        {"[fe80::1%eth0]:80", 1, "fe80::1%eth0", 80},
        {"0.0.0.0:0", 0, "0.0.0.0", 0},
        {"0.0.0.0:0", 1, "", 0},
        {"host:5x", 1, "", 0},
        {"host:+5", 1, "", 0},
        {"host: 5", 1, "", 0},
        {"host:-0", 0, "", 0},
        {"host:65536", 1, "", 0},
        {"host:", 1, "", 0},
        {":80", 1, "", 0},
        {"host", 1, "", 0},
        {"::1:80", 1, "", 0},
        {"[::1:80", 1, "", 0},
        {"[]:80", 1, "", 0},
        {"[::1]x:80", 1, "", 0},
    };
    for (const Case& c : cases) {
        if (c.host.empty()) {
            EXPECT_THROW(ParseEndpoint(c.text, c.lowestPort), ParseFault) << c.text;
            continue;
        }
        Endpoint endpoint = ParseEndpoint(c.text, c.lowestPort);
        EXPECT_EQ(endpoint.host, c.host) << c.text;
        EXPECT_EQ(endpoint.port, c.port) << c.text;
        // Each accepted text is written back exactly as it was read.
        EXPECT_EQ(endpoint.Text(), c.text) << "written back as read";
    }
    EXPECT_EQ(WholeNumber("-3", -5, 5), -3);
    // The bounds -5 and 5 are inclusive. A leading '-' is taken, but '+', spaces, empty text,
    // out-of-range and overflowing numbers all give no value.
    for (const char* refused : {"", "5x", "+5", " 5", "5 ", "6", "-6", "99999999999999999999"})
        EXPECT_FALSE(WholeNumber(refused, -5, 5)) << refused;
}

TEST(OptionTableTest, SourcesDefaultsAndFaults) {
    using namespace options;
    TempDir dir;
    const std::string config = (dir / "tool.conf").string();
    // count is a whole number from 1 to 9 with default 3. server needs a port of at least 1. name
    // may come from the command line, the file or $TOOL_NAME, while config comes only from the
    // command line.
    const OptionTable table(
        "tool", "[options]",
        {WholeRow("count", 1, 9, 3, "how many"), EndpointRow("server", 1, "", "where"),
         TextRow("name", "TEXT", "a name", CommandLine | ConfigFile | Environment, "TOOL_NAME"),
         TextRow("config", "FILE", "file", CommandLine), SwitchRow("help", "help")});
    auto environment = [](const std::string& variable) -> const char* {
        return variable == "TOOL_NAME" ? "from-env" : nullptr;
    };

    // With no arguments, count takes its default without counting as given, and name comes from
    // the environment.
    Values defaults = table.Parse({}, environment);
    EXPECT_EQ(defaults.Whole("count"), 3);
    EXPECT_FALSE(defaults.Given("count"));
    EXPECT_EQ(defaults.Text("name"), "from-env");
    EXPECT_FALSE(defaults.Given("server"));

    WriteFile(config, "# comment\n\ncount = 7\nname = from-file\nserver = [::1]:9\n");
    // count=5 on the command line wins over the file's 7, and the file's name wins over the
    // environment's. Source gives file:4 because the comment and blank lines are counted.
    Values mixed = table.Parse({"--config", config, "--count=5", "--help"}, environment);
    EXPECT_EQ(mixed.Whole("count"), 5);
    EXPECT_EQ(mixed.Text("name"), "from-file");
    EXPECT_EQ(mixed.Source("name"), config + ":4");
    EXPECT_EQ(mixed.EndpointOf("server").host, "::1");
    EXPECT_TRUE(mixed.Switch("help"));

    struct Fault {
        std::vector<std::string> arguments;
        std::string file;
        std::string named;
    };
    // Each fault gives the arguments, file text or nothing, and text its OptionsError message must
    // contain. A non-empty file is written and put in front as --config.
    const Fault faults[] = {
        {{"--count", "10"}, "", "--count needs a whole number from 1 to 9"},
        {{"--count=5x"}, "", "--count needs"},
        {{"--count"}, "", "--count needs a value"},
        {{"--count", "2", "--count", "3"}, "", "--count given twice"},
        {{"--help=yes"}, "", "--help takes no value"},
        {{"--bogus"}, "", "unknown option --bogus"},
        {{"stray"}, "", "unexpected argument 'stray'"},
        {{"--server", "host:0"}, "", "--server needs HOST:PORT"},
        {{}, "count = 0\n", "tool.conf:1: count needs"},
        {{}, "\ncount\n", "tool.conf:2: not a 'name = value' line"},
        {{}, "cuont = 1\n", "tool.conf:1: unknown option 'cuont'"},
        {{}, "config = x\n", "tool.conf:1: 'config' is not read from a configuration file"},
        {{}, "count = 1\ncount = 2\n", "tool.conf:2: 'count' given twice"},
    };
    for (const Fault& fault : faults) {
        std::vector<std::string> arguments = fault.arguments;
        if (!fault.file.empty()) {
            WriteFile(config, fault.file);
            arguments.insert(arguments.begin(), {"--config", config});
        }
        try {
            table.Parse(arguments, environment);
            ADD_FAILURE() << "accepted, expected: " << fault.named;
        } catch (const OptionsError& error) {
            EXPECT_NE(std::string(error.what()).find(fault.named), std::string::npos)
                << error.what();
        }
    }
    // The help shows the N placeholder, the default value and the environment variable for each
    // option that has one.
    const std::string help = table.Help();
    EXPECT_NE(help.find("--count N"), std::string::npos) << help;
    EXPECT_NE(help.find("(default 3)"), std::string::npos) << help;
    EXPECT_NE(help.find("$TOOL_NAME"), std::string::npos) << help;
}

}  // namespace
}  // namespace velmora::testing
