#include "host/lines/line_events.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

bool Readable(int fd) {
  pollfd p{fd, POLLIN, 0};
  return poll(&p, 1, 0) == 1 && (p.revents & POLLIN);
}

// The epoll fd is made when first needed; what was asked for before (a wake,
// an fd to watch) must hold once it is there, and be taken by a look before.
TEST(LineEvents, AWakeAskedForBeforeTheFdIsMadeEndsTheFirstWait) {
  host::LineEvents events;
  events.WakeNow();
  ASSERT_GE(events.Fd(), 0);
  EXPECT_TRUE(Readable(events.Fd()));
  bool ticked = true;
  host::LineEvents::Ready ready[4];
  EXPECT_EQ(events.Harvest(ready, 4, ticked), 0u);
  EXPECT_FALSE(ticked);
  EXPECT_FALSE(Readable(events.Fd()));
}

TEST(LineEvents, ALookBeforeAnyWaitTakesTheWakeAndFindsNothingElse) {
  host::LineEvents events;
  events.WakeNow();
  bool ticked = true;
  host::LineEvents::Ready ready[4];
  EXPECT_EQ(events.Harvest(ready, 4, ticked), 0u);
  EXPECT_FALSE(Readable(events.Fd()));  // the wake was taken

  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  EXPECT_TRUE(events.Want(pair[0], EPOLLIN));
  ASSERT_EQ(write(pair[1], "x", 1), 1);
  EXPECT_TRUE(Readable(events.Fd()));
  ASSERT_EQ(events.Harvest(ready, 4, ticked), 1u);
  EXPECT_EQ(ready[0].fd, pair[0]);
  EXPECT_TRUE(ready[0].events & EPOLLIN);
  EXPECT_TRUE(events.Want(pair[0], 0));
  close(pair[0]);
  close(pair[1]);
}

}  // namespace
