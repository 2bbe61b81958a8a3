// The model's fast paths against its reference mode: random register
// traffic on twin machines (tests/pc/register_traffic.h) for every UART
// type, paced and unpaced, must give the same reads, interrupts, line bytes
// and time on both.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "tests/pc/register_traffic.h"

namespace {

struct Case {
  pc::UartType uart;
  bool pace;
};

class Differential : public ::testing::TestWithParam<Case> {};

TEST_P(Differential, FastPathsReadAndSendAsTheReference) {
  rig::TwinSetup setup;
  setup.uart = GetParam().uart;
  setup.pace = GetParam().pace;
  for (uint32_t seed = 1; seed <= 12; ++seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> steps(20000);
    // Some runs weigh the send path's steps: polled sending, the handler's
    // sending and a line that takes everything.
    for (uint8_t& b : steps) b = uint8_t(rng());
    if (seed % 3 == 0)
      for (size_t i = 0; i + 3 < steps.size(); i += 12) steps[i] = uint8_t(rng() % 2 ? 2 : 3);
    const std::string why = traffic::Run(setup, steps.data(), steps.size());
    ASSERT_EQ(why, "") << "seed " << seed;
  }
}

INSTANTIATE_TEST_SUITE_P(Uarts, Differential,
                         ::testing::Values(Case{pc::UartType::k8250B, false}, Case{pc::UartType::k16450, false},
                                           Case{pc::UartType::k16550, false}, Case{pc::UartType::k16550A, false},
                                           Case{pc::UartType::k16450, true}, Case{pc::UartType::k16550A, true}));

}  // namespace
