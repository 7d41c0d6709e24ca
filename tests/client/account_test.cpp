// account.json and the reading of account replies, with gnome-keyring's real Secret Service on
// a private session bus (tests/support/with-keyring).
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <ostream>
#include <thread>

#include "client/account_file.hpp"
#include "client_test_support.hpp"
#include "odd_files.hpp"
#include "platform/platform.hpp"
#include "temp_folder.hpp"
#include "vorn_update/crypto.hpp"

namespace fs = std::filesystem;
namespace account = vorn_launcher::account;
namespace api = vorn_launcher::api;
using vorn_launcher::launcher::Session;

namespace {

class AccountFile : public ::testing::Test {
 protected:
  // The folder must be declared before the environment override, because members are initialized
  // in declaration order and the override reads the folder's path.
  vorn_test::TempFolder dir;
  vorn_test::ScopedEnv local{"LOCALAPPDATA", dir.path().string()};
  // The expected path is built here by hand and not taken from the account code, so that
  // account_file() can be checked against it.
  fs::path file() const { return dir.path() / "Vorn" / "account.json"; }
  std::vector<std::string> names() const {
    std::vector<std::string> n;
    for (const auto& e : fs::directory_iterator(dir.path() / "Vorn")) n.push_back(e.path().filename().string());
    // A directory iterator gives entries in no fixed order, so they are sorted before being
    // compared with a list.
    std::sort(n.begin(), n.end());
    return n;
  }
};

TEST_F(AccountFile, SealedRoundTripNeverHoldsThePlainToken) {
  const std::string token = "dT-4f1c9a77-plain-device-token";
  ASSERT_TRUE(account::write_account("mira", token));
  EXPECT_EQ(account::account_file(), file());
  const std::string text = vorn_test::read_text(file());
  EXPECT_EQ(text.find(token), std::string::npos) << text;
  // The prefix fixes the layout of the record: username first, then device, with no white space
  // between them.
  EXPECT_TRUE(text.starts_with(R"({"username":"mira","device":")")) << text;
  EXPECT_FALSE(text.ends_with("\n"));
  // parse_kept gives the record as stored, with the device value still sealed, while read_account
  // below opens the seal and gives the token back. Checking both separates the file format from
  // the sealing.
  const auto kept = account::parse_kept(text);
  ASSERT_TRUE(kept);
  EXPECT_TRUE(vorn_update::base64_decode_strict(kept->device).has_value()) << "the sealed value is Base64";
  EXPECT_EQ(account::read_account(), (account::SavedAccount{"mira", token}));

  // The mask keeps the nine permission bits and drops the file type, which st_mode holds as well.
  // 0600 means read and write for the owner and nothing for group or others.
  struct stat st{};
  ASSERT_EQ(::stat(file().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u) << "only the user may read it";
  // The lock file stays beside the record after a write, so it belongs in the expected list. Its
  // leading dot sorts before the letter "a".
  EXPECT_EQ(names(), (std::vector<std::string>{".account.lock", "account.json"})) << "no temporary file left";

  // Each seal is fresh; a rewrite replaces the record.
  ASSERT_TRUE(account::write_account("mira2", token));
  EXPECT_NE(vorn_test::read_text(file()), text);
  EXPECT_EQ(account::read_account(), (account::SavedAccount{"mira2", token}));
}

TEST_F(AccountFile, ALinkAtTheLockNameIsNotLockedThroughAndNothingIsWritten) {
  fs::create_directories(dir.path() / "Vorn");
  const fs::path target = dir.path() / "elsewhere.lock";
  fs::create_symlink(target, dir.path() / "Vorn" / ".account.lock");
  EXPECT_FALSE(account::write_account("mira", "dT-1")) << "no lock, no write";
  EXPECT_FALSE(fs::exists(fs::symlink_status(target))) << "nothing made at the link's target";
  EXPECT_FALSE(fs::exists(file()));
  EXPECT_EQ(names(), (std::vector<std::string>{".account.lock"})) << "no temporary file left";
}

// Two first sealings at once on a fresh keyring both open afterwards; a changed byte does not.
TEST(Protection, SealsFromTwoThreadsBothOpen) {
  namespace platform = vorn_launcher::platform;
  // Each thread writes its own variable and the main thread reads them after both joins, so no
  // lock is needed. A sealing that fails leaves its optional empty, which the assertion after the
  // joins catches.
  std::optional<std::vector<std::uint8_t>> a, b;
  std::thread ta([&] { a = platform::protect_secret("token-a"); });
  std::thread tb([&] { b = platform::protect_secret("token-b"); });
  ta.join();
  tb.join();
  ASSERT_TRUE(a && b);
  // Both seals are opened after both threads have finished. If the two had each made a key of
  // their own and one had replaced the other, one of these would not open.
  const auto open_a = platform::unprotect_secret(*a);
  const auto open_b = platform::unprotect_secret(*b);
  ASSERT_TRUE(std::holds_alternative<platform::Unsealed>(open_a));
  ASSERT_TRUE(std::holds_alternative<platform::Unsealed>(open_b));
  EXPECT_EQ(std::get<platform::Unsealed>(open_a).plain, "token-a");
  EXPECT_EQ(std::get<platform::Unsealed>(open_b).plain, "token-b");
  // A changed byte is not ours any more.
  auto broken = *a;
  // One flipped bit in the last byte of a copy is enough. The result must be NotSealed, not an
  // Unsealed with altered text, so the seal has to check its content and not merely decrypt it.
  broken.back() ^= 1;
  EXPECT_TRUE(std::holds_alternative<platform::NotSealed>(platform::unprotect_secret(broken)));
}

struct DeviceCase {
  const char* what;
  std::string device;  // as written to the file
  // No value would mean that no account is read at all, which differs from an account whose token
  // is an empty text.
  std::optional<std::string> token;
};
// GoogleTest calls this to show the parameter in its output. Without it, the struct would be
// printed as raw bytes.
void PrintTo(const DeviceCase& c, std::ostream* os) { *os << c.what; }
// AccountFile already derives from ::testing::Test, so just the parameter interface is added.
// TestWithParam would bring in a second Test base.
class SavedDevice : public AccountFile, public ::testing::WithParamInterface<DeviceCase> {};

TEST_P(SavedDevice, APlainValueIsTheTokenItself) {
  // Sealing something first makes sure that a key exists, so the values below are judged against a
  // real key and not passed over because there is none.
  ASSERT_TRUE(vorn_launcher::platform::protect_secret("x")) << "this user's key exists";
  // The record is written directly and not through write_account, so the folder has to be made
  // here.
  fs::create_directories(file().parent_path());
  // kept_json puts the device value into the record as given, without sealing it. That lets a case
  // store text that write_account would have sealed.
  vorn_test::write_text(file(), account::kept_json({"mira", GetParam().device}));
  const auto saved = account::read_account();
  // An assertion and not an expectation: it guarantees that the token exists before it is
  // dereferenced below.
  ASSERT_EQ(saved.has_value(), GetParam().token.has_value());
  if (saved) {
    EXPECT_EQ(saved->device_token, *GetParam().token);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SavedDevice,
    ::testing::Values(DeviceCase{"plain text", "dev-token-1", "dev-token-1"},
                      DeviceCase{"Base64 that is not sealed", "aGVsbG8gd29ybGQ=", "aGVsbG8gd29ybGQ="},
                      // Our mark, but a seal this keyring's key does not open: taken as plain.
                      DeviceCase{"marked but not ours",
                                 "VkRUMQAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA==",
                                 "VkRUMQAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=="},
                      DeviceCase{"empty", "", ""}));

TEST_F(AccountFile, UnreadableFilesCountAsNoAccountAndStay) {
  fs::create_directories(file().parent_path());
  // A repeated key makes the whole record unreadable instead of letting the first or last one win,
  // and an array is no record even when it holds texts. Reading must leave the bad file as it was,
  // which the second comparison checks.
  for (const std::string text : {R"({"username":"a","username":"b","device":"d"})", R"(["a","b","c"])", "", "{"}) {
    vorn_test::write_text(file(), text);
    EXPECT_FALSE(account::read_account().has_value()) << text;
    EXPECT_EQ(vorn_test::read_text(file()), text);
  }
  // These overrides last until the end of the test and hide the fixture's LOCALAPPDATA. With
  // XDG_DATA_HOME out of the way too, the path is derived from HOME.
  vorn_test::ScopedEnv no_root("LOCALAPPDATA", "");
  vorn_test::ScopedEnv no_xdg("XDG_DATA_HOME", std::nullopt);
  vorn_test::ScopedEnv no_home("HOME", dir.path().string());
  EXPECT_EQ(account::account_file(), dir.path() / ".local" / "share" / "Vorn" / "account.json");
  EXPECT_FALSE(account::read_account().has_value());
}

TEST_F(AccountFile, SignOutDeletesOnlyTheSignedOutDevicesFile) {
  ASSERT_TRUE(account::write_account("mira", "device-A"));
  // The token passed in must match the one in the file for the deletion to happen, so the saved
  // record has to be read and unsealed first.
  account::forget_device("device-A");
  EXPECT_FALSE(fs::exists(file()));

  // A sign-in after the sign-out began wrote device B: the late deletion for A keeps it.
  ASSERT_TRUE(account::write_account("mira", "device-B"));
  account::forget_device("device-A");
  EXPECT_EQ(account::read_account(), (account::SavedAccount{"mira", "device-B"}));

  // Unlike forget_device, this takes no token and deletes whichever account is saved, here the one
  // of device-B.
  account::forget_account();
  EXPECT_FALSE(fs::exists(file()));
  account::forget_account();  // a missing file is no error
  EXPECT_TRUE(fs::exists(file().parent_path())) << "the Vorn folder stays";
}

// Something else at account.json: the start-up check's reading neither waits on it nor reads it
// whole, counts it as no saved account and leaves it; the next write replaces the name only.
class OddAccountFile : public AccountFile, public ::testing::WithParamInterface<vorn_test::OddCase> {};

TEST_P(OddAccountFile, IsNoSavedAccountAndTheNextWriteReplacesOnlyTheName) {
  const fs::path outside = dir.path() / "outside";
  const std::string record = R"({"username":"eve","device":"planted"})";
  vorn_test::make_odd(GetParam().kind, file(), outside, record);
  const std::string before = vorn_test::describe(file());

  EXPECT_EQ(vorn_test::in_bounded_child([] { return account::read_account() ? 1 : 0; }), 0)
      << "1: read as an account; -14: hung; 100 or -6: read whole";
  EXPECT_EQ(vorn_test::describe(file()), before) << "left alone";

  ASSERT_EQ(vorn_test::in_bounded_child([] { return account::write_account("mira", "dev-token") ? 0 : 1; }), 0)
      << "1: not written; -14: the write hung";
  EXPECT_TRUE(vorn_test::describe(file()).starts_with("file of ")) << vorn_test::describe(file());
  EXPECT_EQ(account::read_account(), (account::SavedAccount{"mira", "dev-token"}));
  EXPECT_EQ(vorn_test::read_text(outside / "victim"), record) << "nothing written through a link";
  EXPECT_FALSE(fs::exists(fs::symlink_status(outside / "nothing")));
  EXPECT_EQ(names(), (std::vector<std::string>{".account.lock", "account.json"}));
}

INSTANTIATE_TEST_SUITE_P(Cases, OddAccountFile, ::testing::ValuesIn(vorn_test::kOddCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A write that stopped between its temporary file and its rename left "account.json.XXXXXX"
// (mkostemp's letters); the next write removes those and nothing else.
TEST_F(AccountFile, TheNextWriteRemovesLeftTemporaryFiles) {
  fs::create_directories(file().parent_path() / "account.json.Folder");
  for (const char* name : {"account.json.Ab12Cd", "account.json.zzzzzz", "account.json.old", "account.json.Ab12Cde",
                           "account.json.Ab_2Cd", "account.jsonAb12Cd", "edition.txt.Ab12Cd"})
    vorn_test::write_text(file().parent_path() / name, "x");
  vorn_test::write_text(dir.path() / "kept", "kept");
  fs::create_symlink(dir.path() / "kept", file().parent_path() / "account.json.Link00");

  ASSERT_TRUE(account::write_account("mira", "dev-token"));
  EXPECT_EQ(names(), (std::vector<std::string>{".account.lock", "account.json", "account.json.Ab12Cde",
                                               "account.json.Ab_2Cd", "account.json.Folder", "account.json.old",
                                               "account.jsonAb12Cd", "edition.txt.Ab12Cd"}));
  EXPECT_EQ(vorn_test::read_text(dir.path() / "kept"), "kept") << "a link goes as a link";
  EXPECT_EQ(account::read_account(), (account::SavedAccount{"mira", "dev-token"}));
}

TEST_F(AccountFile, TheVornFolderIsTheUsersAloneAtUmaskZero) {
  const mode_t old_mask = ::umask(0);
  const bool written = account::write_account("mira", "dev-token");
  ::umask(old_mask);
  ASSERT_TRUE(written);
  struct stat folder{}, record{};
  ASSERT_EQ(::stat(file().parent_path().c_str(), &folder), 0);
  ASSERT_EQ(::stat(file().c_str(), &record), 0);
  EXPECT_EQ(folder.st_mode & 07777, 0700u);
  EXPECT_EQ(record.st_mode & 07777, 0600u);
}

// session_from_reply: what the session holds and what account.json holds afterwards.
struct ReplyCase {
  const char* what;
  std::string reply;
  std::string typed = "mira";
  // The device token held before this reply. When the reply brings no usable one, the session
  // keeps it, as with "old" in the cases, and the file is not written.
  std::string previous = "";
  // Either the whole session, in the order name, session, device, or the text shown to the user.
  std::expected<Session, std::string> result;
  std::optional<account::SavedAccount> file;  // none: not written
};
void PrintTo(const ReplyCase& c, std::ostream* os) { *os << c.what; }
class ReplyReading : public AccountFile, public ::testing::WithParamInterface<ReplyCase> {};

TEST_P(ReplyReading, GivesTheSessionAndWritesTheFileOnlyForANewDevice) {
  const auto& c = GetParam();
  // A body that is not JSON becomes a null value here instead of an error, so session_from_reply
  // has to deal with null as well as with objects of the wrong shape.
  const api::Json reply = api::parse_reply_json(
      std::span(reinterpret_cast<const std::uint8_t*>(c.reply.data()), c.reply.size()));
  EXPECT_EQ(account::session_from_reply(c.typed, reply, c.previous), c.result);
  // The fixture's folder is new for each case, so the file can exist only if this call wrote it.
  EXPECT_EQ(fs::exists(file()), c.file.has_value());
  if (c.file) {
    EXPECT_EQ(account::read_account(), c.file);
  }
}

// The answer to mustChange being the JSON value true. It wins over a complete reply: with session
// s1 and device d1 present, there is still no session and no file.
const std::string kLeak = "Your password has leaked. Change it in Vorn, then sign in here.";
// The answer when the reply is not an object or its session is not a text. It applies even if a
// device came along, and that device is not saved.
const std::string kOdd = "The server answered oddly. Try again.";
std::unexpected<std::string> refused(const std::string& t) { return std::unexpected(t); }

// Fields of the wrong type are treated by their weight. A session that is not a text refuses the
// sign-in, but a name such as 7 falls back to the typed name, a device such as 5 counts as not
// sent, and mustChange as the text "true" is ignored. The file is written under the name the
// session ends up with, so "Mira" from the server replaces the typed "mira".
INSTANTIATE_TEST_SUITE_P(
    Cases, ReplyReading,
    ::testing::Values(
        ReplyCase{"full reply", R"({"session":"s1","device":"d1","user":{"name":"Mira"}})", "mira", "",
                  Session{"Mira", "s1", "d1"}, account::SavedAccount{"Mira", "d1"}},
        ReplyCase{"no user: the typed name", R"({"session":"s1","device":"d1"})", "mira", "",
                  Session{"mira", "s1", "d1"}, account::SavedAccount{"mira", "d1"}},
        ReplyCase{"empty server name", R"({"session":"s1","device":"d1","user":{"name":""}})", "mira", "",
                  Session{"", "s1", "d1"}, account::SavedAccount{"", "d1"}},
        ReplyCase{"user name not a string", R"({"session":"s1","user":{"name":7}})", "mira", "",
                  Session{"mira", "s1", ""}, std::nullopt},
        ReplyCase{"empty device keeps the previous", R"({"session":"s1","device":""})", "mira", "old",
                  Session{"mira", "s1", "old"}, std::nullopt},
        ReplyCase{"device a number", R"({"session":"s1","device":5})", "mira", "", Session{"mira", "s1", ""},
                  std::nullopt},
        ReplyCase{"device null", R"({"session":"s1","device":null})", "mira", "", Session{"mira", "s1", ""},
                  std::nullopt},
        ReplyCase{"empty session accepted", R"({"session":""})", "mira", "", Session{"mira", "", ""},
                  std::nullopt},
        ReplyCase{"mustChange true", R"({"mustChange":true,"session":"s1","device":"d1"})", "mira", "",
                  refused(kLeak), std::nullopt},
        ReplyCase{"mustChange as text passes", R"({"mustChange":"true","session":"s1"})", "mira", "",
                  Session{"mira", "s1", ""}, std::nullopt},
        ReplyCase{"mustChange false passes", R"({"mustChange":false,"session":"s1"})", "mira", "",
                  Session{"mira", "s1", ""}, std::nullopt},
        ReplyCase{"no session", R"({"device":"d1"})", "mira", "", refused(kOdd), std::nullopt},
        ReplyCase{"session a number", R"({"session":1,"device":"d1"})", "mira", "", refused(kOdd), std::nullopt},
        ReplyCase{"empty body (null)", "", "mira", "", refused(kOdd), std::nullopt},
        ReplyCase{"not JSON (null)", "<html>", "mira", "", refused(kOdd), std::nullopt},
        ReplyCase{"an array", R"(["session"])", "mira", "", refused(kOdd), std::nullopt}));

// The tokens go into the "Authorization" header of later requests: only visible ASCII, and not
// too long, is taken; anything else makes the whole reply odd, and nothing is written.
std::string session_reply(const std::string& token) { return api::Json{{"session", token}, {"device", "d1"}}.dump(); }
std::string device_reply(const std::string& token) { return api::Json{{"session", "s1"}, {"device", token}}.dump(); }
const std::string kAllVisible = [] {
  std::string t;
  for (char ch = 0x21; ch <= 0x7E; ++ch) t += ch;
  return t;
}();
const std::string kLongest(api::TOKEN_LIMIT, 'k');
const std::string kTooLong(api::TOKEN_LIMIT + 1, 'k');

INSTANTIATE_TEST_SUITE_P(
    Tokens, ReplyReading,
    ::testing::Values(
        ReplyCase{"every visible character", session_reply(kAllVisible), "mira", "", Session{"mira", kAllVisible, "d1"},
                  account::SavedAccount{"mira", "d1"}},
        ReplyCase{"the longest tokens", api::Json{{"session", kLongest}, {"device", kLongest}}.dump(), "mira", "",
                  Session{"mira", kLongest, kLongest}, account::SavedAccount{"mira", kLongest}},
        ReplyCase{"session with CR LF and a header", session_reply("s1\r\nX-Injected: yes"), "mira", "",
                  refused(kOdd), std::nullopt},
        ReplyCase{"session with LF", session_reply("s1\nX: y"), "mira", "", refused(kOdd), std::nullopt},
        ReplyCase{"session with CR", session_reply("s1\r"), "mira", "", refused(kOdd), std::nullopt},
        ReplyCase{"session with a NUL", session_reply(std::string("s1\0x", 4)), "mira", "", refused(kOdd),
                  std::nullopt},
        ReplyCase{"session with a control character", session_reply("s\x01"), "mira", "", refused(kOdd),
                  std::nullopt},
        ReplyCase{"session with DEL", session_reply("s\x7F"), "mira", "", refused(kOdd), std::nullopt},
        ReplyCase{"session with a space", session_reply("s 1"), "mira", "", refused(kOdd), std::nullopt},
        ReplyCase{"session with a tab", session_reply("s\t1"), "mira", "", refused(kOdd), std::nullopt},
        ReplyCase{"session not ASCII", session_reply("s\xC3\xA9"), "mira", "", refused(kOdd), std::nullopt},
        ReplyCase{"session too long", session_reply(kTooLong), "mira", "", refused(kOdd), std::nullopt},
        ReplyCase{"device with CR LF", device_reply("d1\r\nX-Injected: yes"), "mira", "old", refused(kOdd),
                  std::nullopt},
        ReplyCase{"device with a control character", device_reply("d\x1F"), "mira", "old", refused(kOdd),
                  std::nullopt},
        ReplyCase{"device not ASCII", device_reply("d\xE2\x82\xAC"), "mira", "old", refused(kOdd), std::nullopt},
        ReplyCase{"device too long", device_reply(kTooLong), "mira", "old", refused(kOdd), std::nullopt}));

}  // namespace
