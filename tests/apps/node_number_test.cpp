// The node number the host reads from the door's parameters (for the log's
// prefix and %N of the console socket) is the one the kit's start-up reads.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "apps/hopkor/program.h"
#include "apps/hopqz/program.h"

namespace {

TEST(NodeNumber, TheHostReadsParameterOneAsTheKitDoes) {
  struct Case {
    std::string first;
    int hopkor, hopqz;
  };
  const Case cases[] = {
      {"7", 7, 7},     {"+7", 7, 7},  {"000007", 7, 7}, {"225", 225, 225}, {"226", 0, 226},
      {"255", 0, 255}, {"256", 0, 0}, {"0", 0, 0},      {"x", 0, 0},       {"7x", 0, 0},
      {"$FF", 0, 255}, {"-1", 0, 0},  {"", 0, 0},       {"65536", 0, 0},   {"7 R", 7, 7},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(hopkor::NodeNumber({c.first, "R"}), c.hopkor) << '"' << c.first << '"';
    EXPECT_EQ(hopqz::NodeNumber({c.first, "R"}), c.hopqz) << '"' << c.first << '"';
  }
  EXPECT_EQ(hopkor::NodeNumber({}), 0);
  EXPECT_EQ(hopqz::NodeNumber({}), 0);
}

}  // namespace
