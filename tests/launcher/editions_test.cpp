// The editions reply, the filtering of names, the pick and edition.txt.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "launcher/edition_file.hpp"
#include "launcher/editions.hpp"
#include "odd_files.hpp"
#include "temp_folder.hpp"
#include "vorn_update/json_reader.hpp"

namespace vorn_launcher::launcher {
namespace {

// One reply text and the list read_offers must make of it. An empty `expected` means a refusal,
// which is not the same as an empty vector: that one is a valid reply with no editions in it.
struct OffersCase {
  // Becomes the suffix of the test's name through the lambda at the end of the suite, so it must
  // be unique in the suite and hold only letters, digits and underscores.
  const char* name;
  const char* json;
  std::optional<std::vector<Listed>> expected;  // none: the reply is damaged
};

class ReadOffers : public testing::TestWithParam<OffersCase> {};

// A damaged reply must give an error and not a partial list. For a good one the whole vector is
// compared, so the order of the editions counts as well as their fields.
TEST_P(ReadOffers, ReadsObjectAndArrayFormsStrictly) {
  const auto& c = GetParam();
  auto got = read_offers(c.json);
  if (!c.expected) {
    EXPECT_FALSE(got.has_value()) << "read as " << (got ? got->editions.size() : 0) << " editions";
    return;
  }
  // Fatal on purpose: the next line reaches into `got`, which holds no list when reading failed.
  ASSERT_TRUE(got.has_value()) << got.error();
  EXPECT_EQ(got->editions, *c.expected);
}

// The object, positional and mixed spellings must all give this same list, so a difference between
// the forms shows as a failing case.
const std::vector<Listed> kTwo = {{"base", "Vorn", true}, {"beta", "Vorn Beta", false}};

// The accepted cases show what is lenient: blanks around the reply, members in another order,
// unknown members, and the two forms mixed in one list. The rest is refused: a missing, repeated
// or mistyped known member, a wrong element count in an array, and text after the end.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReadOffers,
    testing::Values(
        OffersCase{"object", R"({"editions":[{"name":"base","title":"Vorn","available":true},)"
                             R"({"name":"beta","title":"Vorn Beta","available":false}]})",
                   kTwo},
        OffersCase{"positional", R"([[["base","Vorn",true],["beta","Vorn Beta",false]]])", kTwo},
        OffersCase{"mixed_forms", R"({"editions":[["base","Vorn",true],{"available":false,"title":"Vorn Beta","name":"beta"}]})",
                   kTwo},
        OffersCase{"blanks_around", " \r\n\t{\"editions\":[]} \n", std::vector<Listed>{}},
        OffersCase{"empty_list_in_array", "[[]]", std::vector<Listed>{}},
        OffersCase{"unknown_members_skipped",
                   R"({"next":{"a":[1,2]},"editions":[{"name":"base","extra":null,"title":"Vorn","available":true}],"z":1})",
                   std::vector<Listed>{{"base", "Vorn", true}}},
        OffersCase{"empty_object", "{}", std::nullopt},
        OffersCase{"editions_null", R"({"editions":null})", std::nullopt},
        OffersCase{"editions_twice", R"({"editions":[],"editions":[]})", std::nullopt},
        OffersCase{"listed_without_available", R"({"editions":[{"name":"base","title":"Vorn"}]})", std::nullopt},
        OffersCase{"listed_name_twice", R"({"editions":[{"name":"a","name":"b","title":"t","available":true}]})",
                   std::nullopt},
        OffersCase{"available_as_text", R"({"editions":[{"name":"a","title":"t","available":"true"}]})", std::nullopt},
        OffersCase{"listed_two_elements", R"({"editions":[["a","t"]]})", std::nullopt},
        OffersCase{"array_of_two", "[[],[]]", std::nullopt},
        OffersCase{"empty_array", "[]", std::nullopt},
        OffersCase{"trailing_text", R"({"editions":[]} x)", std::nullopt},
        OffersCase{"html", "<html></html>", std::nullopt},
        OffersCase{"empty", "", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// `levels` arrays inside each other.
std::string nested(std::size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); }

// The highest resident size the process has reached so far, in KiB on Linux. It never goes down,
// so a later reading minus an earlier one cannot wrap below zero, and memory already freed still
// counts.
std::size_t max_rss_kib() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return static_cast<std::size_t>(usage.ru_maxrss);
}

// Where extra nesting can stand in a reply, and how many levels lie around it there.
struct DeepPlace {
  const char* name;
  std::string before, after;
  // Brackets already open where the nesting starts. In `{"editions":[{..."x":` these are the
  // object, the list and the listed edition, so 3; directly under the outer object it is 1.
  std::size_t outer;
};
// GoogleTest finds this by its name and argument type when it prints a parameter, so a failure
// shows the case name instead of the contents of the struct.
void PrintTo(const DeepPlace& c, std::ostream* os) { *os << c.name; }
class DeepOffers : public testing::TestWithParam<DeepPlace> {};

TEST_P(DeepOffers, TakeTheLimitAndRefuseOneLevelMoreOrMillions) {
  const auto& c = GetParam();
  constexpr std::size_t kLimit = vorn_update::json_reader::MAX_DEPTH;
  // The levels around the spot count towards the limit. With `outer` 3, kLimit - 3 nested arrays
  // reach exactly kLimit and are read; the next line adds one more and must be refused.
  EXPECT_TRUE(read_offers(c.before + nested(kLimit - c.outer) + c.after).has_value());
  EXPECT_FALSE(read_offers(c.before + nested(kLimit - c.outer + 1) + c.after).has_value());
  // Four million opening and as many closing brackets, about 8 MB of text. A reader that recursed
  // or kept a record for each level would run out of stack or show in the memory check.
  const std::string deep = c.before + nested(4'000'000) + c.after;  // the size of a large reply
  // Taken after `deep` is built, so that the text itself and the temporaries used to join it are
  // already in the peak and only the reading can raise it.
  const std::size_t before = max_rss_kib();
  EXPECT_FALSE(read_offers(deep).has_value());
  EXPECT_LT(max_rss_kib() - before, 16u * 1024u) << "KiB of peak memory grew";
}

INSTANTIATE_TEST_SUITE_P(
    Places, DeepOffers,
    testing::Values(DeepPlace{"skipped_member", R"({"editions":[],"next":)", "}", 1},
                    DeepPlace{"skipped_member_of_listed",
                              R"({"editions":[{"name":"base","title":"Vorn","available":true,"x":)", "}]}", 3},
                    DeepPlace{"skipped_in_positional_form", R"([[{"name":"a","title":"t","available":true,"x":)", "}]]", 3}),
    [](const auto& info) { return std::string(info.param.name); });

// Names of 1 to 32 characters pass, made of lower-case letters, digits and dashes in these cases,
// with no dash in front. The order stays, an unavailable edition is kept, and so is "staff":
// leaving that one out is the work of pick_edition.
TEST(KeepNamedEditions, DropsNamesThatBreakTheRule) {
  const std::string name32(32, 'a');
  const std::string name33(33, 'a');
  std::vector<Listed> in = {{"Base", "t", true}, {"-x", "t", true}, {name33, "t", true}, {"", "t", true},
                            {name32, "t", false}, {"staff", "t", true}, {"a-1", "t", true}, {"b_c", "t", true}};
  std::vector<Listed> want = {{name32, "t", false}, {"staff", "t", true}, {"a-1", "t", true}};
  EXPECT_EQ(keep_named_editions(in), want);
}

// `remembered` is the name stored by an earlier run, if there is one. An empty `picked` means that
// pick_edition must return a null pointer.
struct PickCase {
  const char* name;
  std::vector<Listed> list;
  std::optional<std::string> remembered;
  std::optional<std::string> picked;
};

class PickEdition : public testing::TestWithParam<PickCase> {};

TEST_P(PickEdition, FollowsTheFourRulesAndNeverStaff) {
  const auto& c = GetParam();
  const Listed* got = pick_edition(c.list, c.remembered);
  if (!c.picked) {
    // The message is evaluated only when the check fails, and then `got` is not null, so reading
    // its name here is sound.
    EXPECT_EQ(got, nullptr) << "picked " << got->name;
    return;
  }
  ASSERT_NE(got, nullptr);
  EXPECT_EQ(got->name, *c.picked);
  EXPECT_GE(got, c.list.data());  // a pointer into the given list
}

// The order of choice is: the remembered edition if available, the first available one, the
// remembered one though unavailable, then the first in the list. "staff" is passed over at each
// step: with staff available and "a" not, the pick is still "a", and a list of staff alone gives
// none.
INSTANTIATE_TEST_SUITE_P(
    Cases, PickEdition,
    testing::Values(
        PickCase{"remembered_available", {{"a", "", true}, {"b", "", true}}, "b", "b"},
        PickCase{"available_beats_remembered_unavailable", {{"a", "", true}, {"b", "", false}}, "b", "a"},
        PickCase{"remembered_when_none_available", {{"a", "", false}, {"b", "", false}}, "b", "b"},
        PickCase{"first_available_without_memory", {{"a", "", false}, {"b", "", true}, {"c", "", true}}, std::nullopt, "b"},
        PickCase{"first_any_without_memory", {{"a", "", false}, {"b", "", false}}, std::nullopt, "a"},
        PickCase{"remembered_missing_from_list", {{"a", "", false}, {"b", "", false}}, "zzz", "a"},
        PickCase{"staff_available_skipped", {{"staff", "", true}, {"a", "", false}}, std::nullopt, "a"},
        PickCase{"staff_remembered_skipped", {{"staff", "", true}, {"a", "", false}}, "staff", "a"},
        PickCase{"only_staff", {{"staff", "", true}}, std::nullopt, std::nullopt},
        PickCase{"only_staff_remembered", {{"staff", "", true}}, "staff", std::nullopt},
        PickCase{"empty", {}, "a", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

struct EditionFileCase {
  const char* name;
  std::string content;
  std::optional<std::string> expected;
};

class RememberedEdition : public testing::TestWithParam<EditionFileCase> {};

TEST_P(RememberedEdition, ReadsATrimmedValidName) {
  vorn_test::TempFolder dir;
  const auto& c = GetParam();
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // file before it is read. Binary mode keeps the line ends and odd bytes as given.
  std::ofstream(dir.path() / "edition.txt", std::ios::binary) << c.content;
  EXPECT_EQ(read_remembered_edition(dir.path()), c.expected);
}

// Blanks go from both ends only, so a line break inside refuses the whole text, and 33 characters
// are refused, not cut to 32. A byte order mark is not a blank. Its literal is split in two
// because a hex escape takes in every hex digit that follows, and the "ba" of "base" would join
// it.
INSTANTIATE_TEST_SUITE_P(
    Cases, RememberedEdition,
    testing::Values(EditionFileCase{"plain", "base", "base"}, EditionFileCase{"lf", "base\n", "base"},
                    EditionFileCase{"crlf", "base\r\n", "base"},
                    EditionFileCase{"unicode_blanks", "\xE2\x80\x83 beta-2\xC2\xA0\t", "beta-2"},
                    EditionFileCase{"thirty_two", std::string(32, 'z'), std::string(32, 'z')},
                    EditionFileCase{"thirty_three", std::string(33, 'z'), std::nullopt},
                    EditionFileCase{"capital", "Base", std::nullopt},
                    EditionFileCase{"leading_dash", "-base", std::nullopt},
                    EditionFileCase{"empty", "", std::nullopt}, EditionFileCase{"blank", " \r\n", std::nullopt},
                    EditionFileCase{"two_lines", "a\nb", std::nullopt},
                    EditionFileCase{"not_utf8", "base\xFF", std::nullopt},
                    EditionFileCase{"bom", "\xEF\xBB\xBF" "base", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// No data folder, no file, and a folder under the file's name all read as no remembered edition,
// without an exception.
TEST(RememberedEdition, NoneWithoutFolderOrFile) {
  vorn_test::TempFolder dir;
  EXPECT_EQ(read_remembered_edition(std::nullopt), std::nullopt);
  EXPECT_EQ(read_remembered_edition(dir.path()), std::nullopt);
  std::filesystem::create_directory(dir.path() / "edition.txt");  // a folder in its place
  EXPECT_EQ(read_remembered_edition(dir.path()), std::nullopt);
}

TEST(RememberedEdition, WritesTheNameAloneAndReadsItBack) {
  vorn_test::TempFolder dir;
  const auto vorn = dir.path() / "deeper" / "Vorn";
  // The longer name goes first so that a leftover would show: writing "beta" over its first four
  // bytes alone would leave "betach-longer-name". Neither "deeper" nor "Vorn" exists yet, so this
  // call also has to make both.
  write_remembered_edition(vorn, "a-much-longer-name");
  write_remembered_edition(vorn, "beta");  // truncates what was there
  std::ifstream in(vorn / "edition.txt", std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(bytes, "beta");
  EXPECT_EQ(read_remembered_edition(vorn), "beta");
}

// The write reports nothing to its caller, so the test passes when both calls return without
// throwing and nothing was made.
TEST(RememberedEdition, WriteFailuresAreQuiet) {
  vorn_test::TempFolder dir;
  write_remembered_edition(std::nullopt, "beta");
  std::ofstream(dir.path() / "file") << "x";
  write_remembered_edition(dir.path() / "file" / "Vorn", "beta");  // the folder cannot be made
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "file" / "Vorn"));
}

// Directory order is unspecified, hence the sort. It goes by byte value: a dash comes before
// digits, and capitals before small letters, which fixes the order of the expected lists below.
std::vector<std::string> names_in(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(folder)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Uses lstat, so a link gives its own mode and not its target's. A failed call returns a value
// that no masked mode can equal, so a missing path fails the comparison.
unsigned mode_of(const std::filesystem::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0xffffffffu;
}

// Something else at edition.txt: reading it costs nothing and leaves it as it is (it is read on
// the UI thread while the window opens); the next write replaces the name and never writes
// through a link.
class OddEditionFile : public testing::TestWithParam<vorn_test::OddCase> {};

// Each kind of odd file goes through the same steps: read it, see that it is unchanged, write a
// name, then see that a plain file has taken its place and that the files outside are as they
// were.
TEST_P(OddEditionFile, IsNoEditionAndTheNextWriteReplacesOnlyTheName) {
  vorn_test::TempFolder dir;
  const auto vorn = dir.path() / "Vorn";
  const auto file = vorn / "edition.txt";
  const auto outside = dir.path() / "outside";
  vorn_test::make_odd(GetParam().kind, file, outside, "beta");
  const std::string before = vorn_test::describe(file);

  // Read in a child process, since some kinds of file could block the reader or make it take in
  // endless data. The child's result tells these apart while the test process goes on.
  EXPECT_EQ(vorn_test::in_bounded_child([&] { return read_remembered_edition(vorn) ? 1 : 0; }), 0)
      << "1: read as an edition; -14: hung; 100 or -6: read whole";
  EXPECT_EQ(vorn_test::describe(file), before) << "left alone";

  // Fatal on failure, because the checks after it read the same path in the test process itself,
  // without the child's bound.
  ASSERT_EQ(vorn_test::in_bounded_child([&] {
              write_remembered_edition(vorn, "main");
              return 0;
            }),
            0)
      << "-14: the write hung";
  EXPECT_EQ(vorn_test::describe(file), "file of 4 bytes");
  EXPECT_EQ(read_remembered_edition(vorn), "main");
  EXPECT_EQ(names_in(vorn), std::vector<std::string>{"edition.txt"}) << "no temporary file left";
  std::ifstream victim(outside / "victim", std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(victim), {}), "beta") << "nothing written through a link";
  // symlink_status looks at the name itself, so even a dangling link made there would count as
  // something written.
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(outside / "nothing")));
}

INSTANTIATE_TEST_SUITE_P(Cases, OddEditionFile, testing::ValuesIn(vorn_test::kOddCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A write that stopped between its temporary file and its rename left "edition.txt.XXXXXX".
TEST(RememberedEdition, TheNextWriteRemovesLeftTemporaryFiles) {
  vorn_test::TempFolder dir;
  const auto vorn = dir.path() / "Vorn";
  // Also makes the Vorn folder that the files below need. The suffix "Folder" has six letters like
  // a temporary file's, yet the entry must survive because it is a directory.
  std::filesystem::create_directories(vorn / "edition.txt.Folder");
  for (const char* name : {"edition.txt.Ab12Cd", "edition.txt.zzzzzz", "edition.txt.old", "edition.txt.Ab12Cde",
                           "edition.txt.Ab-2Cd", "edition.txtAb12Cd", "account.json.Ab12Cd"})
    std::ofstream(vorn / name) << "x";
  std::filesystem::create_symlink(dir.path() / "kept", vorn / "edition.txt.Link00");
  std::ofstream(dir.path() / "kept") << "kept";

  // Only a dot and exactly six letters or digits after "edition.txt" mark a leftover: "Ab12Cd",
  // "zzzzzz" and the link "Link00" go. "old" is too short, "Ab12Cde" too long, "Ab-2Cd" has a
  // dash, "edition.txtAb12Cd" lacks the dot, and the account.json file belongs to another name.
  write_remembered_edition(vorn, "main");
  EXPECT_EQ(names_in(vorn), (std::vector<std::string>{"account.json.Ab12Cd", "edition.txt", "edition.txt.Ab-2Cd",
                                                      "edition.txt.Ab12Cde", "edition.txt.Folder", "edition.txt.old",
                                                      "edition.txtAb12Cd"}));
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "kept")) << "a link goes as a link";
  EXPECT_EQ(read_remembered_edition(vorn), "main");
}

// The Vorn folder holds the sealed device token and the game: the user's alone whatever the umask.
TEST(RememberedEdition, TheVornFolderIsTheUsersAloneAtUmaskZero) {
  vorn_test::TempFolder dir;
  // With a zero mask the system takes no permission bits away, so the modes checked below come
  // from the launcher's own calls. The mask belongs to the whole process and is put back before
  // the checks, so that later tests do not inherit it.
  const mode_t old_mask = ::umask(0);
  const auto fresh = dir.path() / "data" / "Vorn";
  write_remembered_edition(fresh, "main");
  const auto older = dir.path() / "older" / "Vorn";
  std::filesystem::create_directories(older);
  ::chmod(older.c_str(), 0777);  // as an earlier launcher made it
  // The folder already exists here with mode 0777, so creating it with the right mode is not
  // enough: the write must also narrow an existing one to 0700.
  write_remembered_edition(older, "main");
  ::umask(old_mask);

  EXPECT_EQ(mode_of(fresh), 0700u);
  EXPECT_EQ(mode_of(older), 0700u);
  EXPECT_EQ(mode_of(fresh / "edition.txt"), 0600u);
  EXPECT_EQ(read_remembered_edition(fresh), "main");
}

// Without a data folder there is no game folder either; otherwise the edition's name is the last
// part of the path, which keeps the installs of different editions apart.
TEST(GameDir, IsTheEditionFolderUnderGame) {
  EXPECT_EQ(game_dir(std::nullopt, "base"), std::nullopt);
  EXPECT_EQ(game_dir(std::filesystem::path("/data/Vorn"), "base"), std::filesystem::path("/data/Vorn/game/base"));
}

}  // namespace
}  // namespace vorn_launcher::launcher
