// The Windows prefix's libraries: ICU with only the break data the launcher uses, curl on
// Schannel, FreeType and HarfBuzz together, libpng.
#include <gtest/gtest.h>

#include <curl/curl.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include <hb-ft.h>
#include <hb.h>
#include <png.h>
#include <unicode/ubrk.h>
#include <unicode/uchar.h>
#include <unicode/ustring.h>

#include <string>
#include <string_view>
#include <vector>

namespace {

// Gives the end of each piece as an offset in UTF-16 units, not in bytes of the UTF-8 input. The
// start, 0, is not among them, because ubrk_next moves on before it answers; the last entry is the
// length of the text.
std::vector<int> boundaries(UBreakIteratorType type, std::string_view utf8) {
  // UTF-16 never needs more units than UTF-8 has bytes (four bytes become two units), so this size
  // fits any input, with one unit for the terminating NUL.
  std::vector<UChar> text(utf8.size() + 1);
  std::int32_t length = 0;
  UErrorCode status = U_ZERO_ERROR;
  u_strFromUTF8(text.data(), static_cast<std::int32_t>(text.size()), &length, utf8.data(),
                static_cast<std::int32_t>(utf8.size()), &status);
  EXPECT_TRUE(U_SUCCESS(status)) << u_errorName(status);
  // The iterator works on this buffer without owning it, so text has to live until ubrk_close.
  UBreakIterator* it = ubrk_open(type, "", text.data(), length, &status);
  EXPECT_TRUE(U_SUCCESS(status)) << u_errorName(status);
  std::vector<int> found;
  if (U_FAILURE(status)) return found;
  for (std::int32_t at = ubrk_next(it); at != UBRK_DONE; at = ubrk_next(it)) found.push_back(at);
  ubrk_close(it);
  return found;
}

TEST(WindowsPrefix, IcuFindsGraphemeClustersWithTheCutData) {
  // e + combining acute, a ZWJ family, a flag, Hangul jamo, CRLF: five clusters (UTF-16 ends).
  const std::string text = "e\xCC\x81"
                           "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7"
                           "\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA"
                           "\xE1\x84\x80\xE1\x85\xA1\xE1\x86\xA8"
                           "\r\n";
  // The clusters take 2, 8, 4, 3 and 2 units. The family is three surrogate pairs and two joiners,
  // which moves the end from 2 to 10.
  EXPECT_EQ(boundaries(UBRK_CHARACTER, text), (std::vector<int>{2, 10, 14, 17, 19}));
}

TEST(WindowsPrefix, IcuFindsLineBreakOpportunities) {
  // Spaces stay with the word before them and a hyphen allows a break after it: "one " ends at 4,
  // "two-" at 8, "three" with both spaces at 15.
  EXPECT_EQ(boundaries(UBRK_LINE, "one two-three  four"), (std::vector<int>{4, 8, 15, 19}));
}

TEST(WindowsPrefix, IcuCaseMappingAndPropertiesNeedNoData) {
  const std::u16string in = u"straße";
  // The result may be longer than the input: ß becomes SS, so 6 units grow to 7.
  UChar out[16];
  UErrorCode status = U_ZERO_ERROR;
  const std::int32_t length = u_strToUpper(out, 16, reinterpret_cast<const UChar*>(in.data()),
                                           static_cast<std::int32_t>(in.size()), "", &status);
  ASSERT_TRUE(U_SUCCESS(status)) << u_errorName(status);
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(out), static_cast<std::size_t>(length)), u"STRASSE");
  // The ideographic space counts as white space; the zero width space does not, despite its name.
  EXPECT_TRUE(u_isUWhiteSpace(0x3000));
  EXPECT_FALSE(u_isUWhiteSpace(0x200B));
}

TEST(WindowsPrefix, CurlUsesSchannelAndInflates) {
  const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
  ASSERT_NE(info->ssl_version, nullptr);
  // Only the name is compared, so a version after it does not matter.
  EXPECT_EQ(std::string_view(info->ssl_version).substr(0, 8), "Schannel");
  EXPECT_NE(info->features & CURL_VERSION_LIBZ, 0);
  EXPECT_NE(info->features & CURL_VERSION_SSL, 0);
}

TEST(WindowsPrefix, FreeTypeAndHarfBuzzAndLibpngAreThere) {
  FT_Library library = nullptr;
  ASSERT_EQ(FT_Init_FreeType(&library), 0);
  FT_Done_FreeType(library);
  // The linked library's version against that of the header: a mix of two builds shows up here,
  // and for libpng below.
  EXPECT_STREQ(hb_version_string(), HB_VERSION_STRING);
  // HarfBuzz was built with FreeType: the hb-ft bridge links.
  EXPECT_NE(reinterpret_cast<void*>(&hb_ft_font_create_referenced), nullptr);
  EXPECT_EQ(std::string_view(png_get_libpng_ver(nullptr)), PNG_LIBPNG_VER_STRING);
}

}  // namespace
