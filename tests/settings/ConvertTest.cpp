#include "platform/Convert.h"

#include <gtest/gtest.h>

namespace velmora {
namespace {

// The port texts of VOdavaz.dat and of the session's port field go through this conversion.
TEST(StrToInt, TakesDecimalWholeNumbersOnly) {
    const struct {
        const char* text;
        int value;
    } accepted[] = {
        {"3389", 3389}, {"+3390", 3390}, {"-5", -5}, {"0", 0}, {"2147483647", 2147483647}};
    for (const auto& c : accepted) EXPECT_EQ(StrToInt(c.text), c.value) << c.text;

    for (const char* text : {"", " ", "+", "-", "+-5", "++5", "33 89", " 3389", "3389 ", "0x10",
                             "12a", "2147483648", "3,389"}) {
        try {
            StrToInt(text);
            ADD_FAILURE() << "'" << text << "' was taken";
        } catch (const ConvertError& error) {
            EXPECT_EQ(std::string(error.what()),
                      std::string("'") + text + "' is not a valid integer value");
        }
    }
}

}  // namespace
}  // namespace velmora
