// Device-token protection when no Secret Service can be reached: nothing is protected, so
// nothing is written, and a plain file is still read.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

#include "client/account_file.hpp"
#include "client_test_support.hpp"
#include "platform/platform.hpp"
#include "temp_folder.hpp"

namespace fs = std::filesystem;
namespace account = vorn_launcher::account;
namespace platform = vorn_launcher::platform;

namespace {

class NoSecretService : public ::testing::Test {
 protected:
  vorn_test::TempFolder dir;
  vorn_test::ScopedEnv local{"LOCALAPPDATA", dir.path().string()};
  // A bus address where nothing listens, whatever session this test was started in.
  vorn_test::ScopedEnv bus{"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (dir.path() / "no-bus").string()};
  fs::path file() const { return dir.path() / "Vorn" / "account.json"; }
};

TEST_F(NoSecretService, NothingIsProtectedSoNothingIsWritten) {
  const auto before = std::chrono::steady_clock::now();
  EXPECT_FALSE(platform::protect_secret("dev-token").has_value());
  EXPECT_FALSE(account::write_account("mira", "dev-token"));
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(2)) << "fails at once";
  EXPECT_FALSE(fs::exists(file()));

  const auto session = account::session_from_reply("mira", {{"session", "s"}, {"device", "dev-token"}}, "");
  ASSERT_TRUE(session.has_value());
  EXPECT_EQ(session->device_token, "dev-token") << "the sign-in goes on";
  EXPECT_FALSE(fs::exists(file()));
}

TEST_F(NoSecretService, APlainFileIsStillReadAndASealedOneIsKept) {
  fs::create_directories(file().parent_path());
  vorn_test::write_text(file(), R"({"username":"mira","device":"dev-token"})");
  EXPECT_EQ(account::read_account(), (account::SavedAccount{"mira", "dev-token"}));

  // A sealed value whose key cannot be had now: no saved account this run, and the file stays
  // for a run that can open it (a sign-out cannot tell whose it is either).
  const std::string sealed = R"({"username":"mira","device":"VkRUMQAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=="})";
  vorn_test::write_text(file(), sealed);
  EXPECT_FALSE(account::read_account().has_value());
  account::forget_device("dev-token");
  EXPECT_EQ(vorn_test::read_text(file()), sealed);
}

// A bus that takes connections and never says a word, like a hung daemon: the call gives up at
// its limit instead of holding the thread for the D-Bus timeouts.
TEST(HungSecretService, ProtectionGivesUpAtItsLimit) {
  vorn_test::TempFolder dir;
  vorn_test::ScopedEnv local{"LOCALAPPDATA", dir.path().string()};
  const std::string socket_path = (dir.path() / "silent-bus").string();
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, socket_path.c_str(), sizeof address.sun_path - 1);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(fd, 8), 0);  // connections complete in the backlog; nothing ever answers
  vorn_test::ScopedEnv bus{"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + socket_path};

  const auto before = std::chrono::steady_clock::now();
  EXPECT_FALSE(account::write_account("mira", "dev-token"));
  const auto took = std::chrono::steady_clock::now() - before;
  EXPECT_LT(took, std::chrono::seconds(15));
  EXPECT_FALSE(fs::exists(dir.path() / "Vorn" / "account.json"));
  ::close(fd);
}

}  // namespace
