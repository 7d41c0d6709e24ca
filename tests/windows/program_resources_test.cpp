// The launcher program's Windows resources, read back from the built .exe through the system's own
// resource functions: the icon group, the manifest, the version information, the subsystem.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

const wchar_t* program() { return VORN_PROGRAM_W; }

struct Module {
  HMODULE h = LoadLibraryExW(program(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  ~Module() {
    if (h) FreeLibrary(h);
  }
};

std::vector<std::uint8_t> resource(HMODULE m, LPCWSTR type, LPCWSTR name) {
  HRSRC r = FindResourceW(m, name, type);
  if (!r) return {};
  HGLOBAL g = LoadResource(m, r);
  const auto* p = static_cast<const std::uint8_t*>(LockResource(g));
  if (!p) return {};
  return {p, p + SizeofResource(m, r)};
}

std::uint16_t u16(const std::uint8_t* p) { return std::uint16_t(p[0] | p[1] << 8); }
std::uint32_t be32(const std::uint8_t* p) { return std::uint32_t(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3]; }

TEST(ProgramResources, IconGroupHasSevenPngEntriesFrom16To256) {
  Module m;
  ASSERT_NE(m.h, nullptr) << "cannot open the program";
  auto group = resource(m.h, RT_GROUP_ICON, MAKEINTRESOURCEW(1));
  ASSERT_GE(group.size(), 6u);
  ASSERT_EQ(u16(&group[2]), 1) << "not an icon group";
  int count = u16(&group[4]);
  ASSERT_EQ(count, 7);
  ASSERT_EQ(group.size(), 6u + 14u * 7u);
  std::vector<int> sizes;
  for (int i = 0; i < count; ++i) {
    const std::uint8_t* e = &group[6 + 14 * i];
    int w = e[0] ? e[0] : 256, h = e[1] ? e[1] : 256;
    EXPECT_EQ(w, h);
    EXPECT_EQ(u16(e + 6), 32) << "bits per pixel";
    auto image = resource(m.h, RT_ICON, MAKEINTRESOURCEW(u16(e + 12)));
    ASSERT_GE(image.size(), 24u) << "entry " << i;
    EXPECT_EQ(std::memcmp(image.data(), "\x89PNG\r\n\x1a\n", 8), 0) << "entry " << i << " is not a PNG";
    EXPECT_EQ(int(be32(&image[16])), w) << "entry " << i;
    EXPECT_EQ(int(be32(&image[20])), h) << "entry " << i;
    sizes.push_back(w);
  }
  EXPECT_EQ(sizes, (std::vector<int>{16, 24, 32, 48, 64, 128, 256}));
}

TEST(ProgramResources, SystemLoadsTheIconAtItsLargestAndSmallestSize) {
  HMODULE m = LoadLibraryExW(program(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  ASSERT_NE(m, nullptr);
  for (int size : {16, 256}) {
    HANDLE icon = LoadImageW(m, MAKEINTRESOURCEW(1), IMAGE_ICON, size, size, 0);
    EXPECT_NE(icon, nullptr) << size;
    if (icon) DestroyIcon(static_cast<HICON>(icon));
  }
  FreeLibrary(m);
}

TEST(ProgramResources, ManifestDeclaresPerMonitorV2AndCommonControls6) {
  Module m;
  ASSERT_NE(m.h, nullptr);
  auto bytes = resource(m.h, RT_MANIFEST, MAKEINTRESOURCEW(1));
  std::string manifest(bytes.begin(), bytes.end());
  ASSERT_FALSE(manifest.empty()) << "no application manifest";
  EXPECT_NE(manifest.find("<dpiAwareness xmlns=\"http://schemas.microsoft.com/SMI/2016/WindowsSettings\">PerMonitorV2<"),
            std::string::npos);
  auto cc = manifest.find("name=\"Microsoft.Windows.Common-Controls\"");
  ASSERT_NE(cc, std::string::npos);
  auto end = manifest.find("/>", cc);
  EXPECT_NE(manifest.substr(cc, end - cc).find("version=\"6.0.0.0\""), std::string::npos);
}

TEST(ProgramResources, VersionInformationCarriesTheVersion) {
  DWORD ignored = 0;
  DWORD size = GetFileVersionInfoSizeW(program(), &ignored);
  ASSERT_GT(size, 0u);
  std::vector<std::uint8_t> info(size);
  ASSERT_TRUE(GetFileVersionInfoW(program(), 0, size, info.data()));
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT len = 0;
  ASSERT_TRUE(VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &len));
  EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
  EXPECT_EQ(fixed->dwFileType, DWORD(VFT_APP));
  wchar_t* text = nullptr;
  ASSERT_TRUE(VerQueryValueW(info.data(), L"\\StringFileInfo\\040904B0\\ProductVersion", reinterpret_cast<void**>(&text), &len));
  EXPECT_STREQ(text, VORN_VERSION_W);
  ASSERT_TRUE(VerQueryValueW(info.data(), L"\\StringFileInfo\\040904B0\\OriginalFilename", reinterpret_cast<void**>(&text), &len));
  EXPECT_STREQ(text, L"vorn-launcher.exe");
  EXPECT_EQ(HIWORD(fixed->dwProductVersionMS) * 1000 + LOWORD(fixed->dwProductVersionMS), VORN_VERSION_MAJOR * 1000 + VORN_VERSION_MINOR);
}

// A window and no console.
TEST(ProgramResources, SubsystemIsGui) {
  std::ifstream f(program(), std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(f)), {});
  ASSERT_GT(bytes.size(), 0x200u);
  std::uint32_t pe = 0;
  std::memcpy(&pe, &bytes[0x3c], 4);
  ASSERT_LT(pe + 24 + 70, bytes.size());
  ASSERT_EQ(std::memcmp(&bytes[pe], "PE\0\0", 4), 0);
  std::uint16_t subsystem = 0;
  std::memcpy(&subsystem, &bytes[pe + 24 + 68], 2);  // in the optional header
  EXPECT_EQ(subsystem, IMAGE_SUBSYSTEM_WINDOWS_GUI);
}

}  // namespace
