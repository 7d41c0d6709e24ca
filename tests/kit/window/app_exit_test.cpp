// Quitting while a worker is blocked inside a libcurl/TLS request ends the program cleanly:
// exit status 0, no crash in exit-time clean-up. The program is a real one
// (quit_while_blocked.cpp) talking to a socket of this test that accepts and never answers.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "child_process.hpp"

namespace {

using namespace std::chrono_literals;

TEST(AppExit, QuittingWhileAWorkerIsBlockedInsideARequestExitsWithStatusZero) {
  kit_test::LoopbackListener server;
  ASSERT_GT(server.port(), 0);
  kit_test::ChildProcess program;
  ASSERT_TRUE(program.start(KIT_QUIT_WHILE_BLOCKED, {std::to_string(server.port())}));

  // The request reaches the socket and sends its TLS hello; nobody answers it.
  ASSERT_TRUE(server.accept_within(10s)) << "no connection came";
  const std::string hello = server.receive_within(10s);
  ASSERT_FALSE(hello.empty());
  EXPECT_EQ(hello[0], 0x16) << "not a TLS handshake record";

  auto end = program.wait_for(10s);
  server.close_peer();
  ASSERT_TRUE(end) << "the program did not end while its worker was blocked";
  ASSERT_TRUE(end->exited) << "ended by " << end->how;
  EXPECT_EQ(end->code, 0);
}

}  // namespace
