// The registry, library loading and shell path calls the RealAudio decoder
// makes, as tables. On Windows the same tables run against the system.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "platform/atl_regkey.h"
#include "platform/library_loader.h"
#include "platform/registry.h"
#include "platform/shell_path.h"
#include "tests/realaudio_codecs/codec_folder.h"
#include "tests/support/named_cases.h"

namespace {

// Pins down the results, texts and error codes of these calls, mostly with one parameterised test
// body per call and a table of cases. The registry tests share this key, which their fixture
// deletes before and after each test so that no value carries over. The library tests load a
// module from the build's codec folder, then feed its file name through the two path calls to get
// back to that folder. Checks that hold for the non-Windows implementation alone sit under #ifndef
// _WIN32.
const wchar_t kTestKey[] = L"Software\\AudioKernelTests\\Registry";

std::vector<BYTE> wideBytes(const std::wstring& text, bool terminated) {
  const BYTE* bytes = reinterpret_cast<const BYTE*>(text.c_str());
  // c_str() guarantees a terminator after the text, so taking one more character is valid: "abc"
  // gives 4 * sizeof(WCHAR) bytes terminated and 3 * sizeof(WCHAR) without.
  return std::vector<BYTE>(bytes, bytes + (text.size() + (terminated ? 1 : 0)) * sizeof(WCHAR));
}

class RegistryTest : public ::testing::Test {
 protected:
  // Clears what an aborted run may have left. The result is ignored because the key is normally
  // absent.
  void SetUp() override { RegDeleteTreeW(HKEY_CURRENT_USER, kTestKey); }
  void TearDown() override { RegDeleteTreeW(HKEY_CURRENT_USER, kTestKey); }

  // Makes the test key with a default value of the given type and bytes.
  void setDefault(DWORD type, const std::vector<BYTE>& data) {
    HKEY key = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_CURRENT_USER, kTestKey, 0, nullptr, 0,
                                             KEY_ALL_ACCESS, nullptr, &key, nullptr));
    // A null value name addresses the key's default value, and the size is in bytes, not
    // characters.
    ASSERT_EQ(ERROR_SUCCESS,
              RegSetValueExW(key, nullptr, 0, type, data.data(), static_cast<DWORD>(data.size())));
    RegCloseKey(key);
  }
};

TEST_F(RegistryTest, MissingKeyDoesNotOpen) {
  ATL::CRegKey key;
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, key.Open(HKEY_CURRENT_USER, kTestKey, KEY_READ));
  // The handle stays null after a failed open, so the destructor has nothing to close.
  EXPECT_EQ(nullptr, key.m_hKey);
}

struct StringCase {
  const char* name;
  DWORD type;
  std::vector<BYTE> data;
  // In characters, with the terminator's place included, as is the count in chars.
  ULONG capacity;
  LONG expected;
  std::wstring text;  // on success
  ULONG chars;        // stored, or needed on ERROR_MORE_DATA
};

class RegistryStringTest : public RegistryTest, public ::testing::WithParamInterface<StringCase> {};

TEST_P(RegistryStringTest, QueryStringValue) {
  const StringCase& c = GetParam();
  setDefault(c.type, c.data);
  ATL::CRegKey key;
  // Key names are found whatever their case.
  ASSERT_EQ(ERROR_SUCCESS,
            key.Open(HKEY_CURRENT_USER, L"software\\audiokerneltests\\REGISTRY", KEY_READ));
  // Filled with '#' rather than zeros, so that a terminator the call failed to write is not
  // supplied by the buffer.
  std::vector<WCHAR> buffer(c.capacity + 1, L'#');
  // Goes in as the room available and comes back as the characters stored or needed.
  ULONG chars = c.capacity;
  EXPECT_EQ(c.expected, key.QueryStringValue(nullptr, buffer.data(), &chars));
  if (c.expected == ERROR_SUCCESS) {
    EXPECT_EQ(c.text, std::wstring(buffer.data()));
    EXPECT_EQ(c.chars, chars);
  } else if (c.expected == ERROR_MORE_DATA) {
    // A lower bound, since the call may ask for more room than the text strictly needs.
    EXPECT_LE(c.chars, chars);
  }
}

// The stored terminator is optional but the returned one is not. The 9 characters of the codec
// path count as 10 either way, and "abc" stored without a terminator still needs 4, so a capacity
// of 3 gives ERROR_MORE_DATA. A REG_DWORD is refused for its type, however much room there is.
const StringCase kStringCases[] = {
    {"terminated", REG_SZ, wideBytes(L"C:\\Codecs", true), 2048, ERROR_SUCCESS, L"C:\\Codecs", 10},
    {"unterminated", REG_SZ, wideBytes(L"C:\\Codecs", false), 2048, ERROR_SUCCESS, L"C:\\Codecs",
     10},
    {"exact_fit", REG_SZ, wideBytes(L"abc", true), 4, ERROR_SUCCESS, L"abc", 4},
    {"unterminated_needs_room", REG_SZ, wideBytes(L"abc", false), 3, ERROR_MORE_DATA, L"", 4},
    {"too_small", REG_SZ, wideBytes(L"C:\\Codecs", true), 4, ERROR_MORE_DATA, L"", 10},
    {"expandable", REG_EXPAND_SZ, wideBytes(L"x", true), 16, ERROR_SUCCESS, L"x", 2},
    {"empty", REG_SZ, wideBytes(L"", true), 16, ERROR_SUCCESS, L"", 1},
    {"not_a_string", REG_DWORD, {1, 0, 0, 0}, 16, ERROR_INVALID_DATA, L"", 0},
};
AKTEST_NAMED_CASES(Values, RegistryStringTest, kStringCases);

TEST_F(RegistryTest, ReadOnlyKeyRefusesWrites) {
  setDefault(REG_SZ, wideBytes(L"a", true));
  HKEY key = nullptr;
  ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExW(HKEY_CURRENT_USER, kTestKey, 0, KEY_READ, &key));
  const BYTE one[] = {1, 0, 0, 0};
  // The access asked for at opening decides, although the same user has just created the key with
  // full access.
  EXPECT_EQ(ERROR_ACCESS_DENIED, RegSetValueExW(key, L"n", 0, REG_DWORD, one, sizeof(one)));
  RegCloseKey(key);
}

TEST_F(RegistryTest, DeletedTreeIsGone) {
  setDefault(REG_SZ, wideBytes(L"a", true));
  HKEY child = nullptr;
  // A subkey makes the deletion recursive; both levels are then checked, the child first.
  const std::wstring childName = std::wstring(kTestKey) + L"\\Child";
  ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_CURRENT_USER, childName.c_str(), 0, nullptr, 0,
                                           KEY_ALL_ACCESS, nullptr, &child, nullptr));
  RegCloseKey(child);
  EXPECT_EQ(ERROR_SUCCESS, RegDeleteTreeW(HKEY_CURRENT_USER, kTestKey));
  HKEY key = nullptr;
  EXPECT_EQ(ERROR_FILE_NOT_FOUND,
            RegOpenKeyExW(HKEY_CURRENT_USER, childName.c_str(), 0, KEY_READ, &key));
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegOpenKeyExW(HKEY_CURRENT_USER, kTestKey, 0, KEY_READ, &key));
}

#ifndef _WIN32
// The machine's registry starts as the codec installer leaves it: the
// RealAudio codec folder is the build's.
TEST(RegistrySeed, RealAudioCodecFolderIsTheBuilds) {
  ATL::CRegKey key;
  ASSERT_EQ(ERROR_SUCCESS, key.Open(HKEY_CLASSES_ROOT,
                                    L"Software\\RealNetworks\\Preferences\\DT_Codecs", KEY_READ));
  WCHAR folder[2048];
  ULONG chars = 2048;
  ASSERT_EQ(ERROR_SUCCESS, key.QueryStringValue(nullptr, folder, &chars));
  // The expected folder ends with a separator, so the registry value must end with one too.
  EXPECT_EQ(ratest::wideCodecFolder(), std::wstring(folder));
}
#endif

struct RemoveSpecCase {
  const char* name;
  const char* path;
  BOOL removed;
  const char* result;
};

class PathRemoveFileSpecTest : public ::testing::TestWithParam<RemoveSpecCase> {};

TEST_P(PathRemoveFileSpecTest, Cuts) {
  const RemoveSpecCase& c = GetParam();
  // The call cuts the path in place, so the literal from the table is copied into a writable
  // buffer first.
  char path[MAX_PATH];
  std::strcpy(path, c.path);
  // A BOOL may be any nonzero value, so it is reduced to TRUE before comparing.
  EXPECT_EQ(c.removed, PathRemoveFileSpecA(path) ? TRUE : FALSE);
  EXPECT_STREQ(c.result, path);
}

// The separator goes along with the file name except at a drive root, where "C:\" would otherwise
// become "C:". FALSE means there was nothing to cut; a trailing separator alone counts as
// something.
const RemoveSpecCase kRemoveSpecCases[] = {
    {"file_in_folder", "C:\\Codecs\\cook.dll", TRUE, "C:\\Codecs"},
    {"file_at_drive_root", "C:\\cook.dll", TRUE, "C:\\"},
    {"drive_root", "C:\\", FALSE, "C:\\"},
    {"bare_name", "cook.dll", TRUE, ""},
    {"empty", "", FALSE, ""},
    {"trailing_separator", "C:\\Codecs\\", TRUE, "C:\\Codecs"},
};
AKTEST_NAMED_CASES(Paths, PathRemoveFileSpecTest, kRemoveSpecCases);

#ifndef _WIN32
// A lone leading slash is kept, just as the drive root's backslash is.
const RemoveSpecCase kSlashRemoveSpecCases[] = {
    {"slashes", "/usr/lib/codecs/COOK.dll", TRUE, "/usr/lib/codecs"},
    {"slash_root_file", "/COOK.dll", TRUE, "/"},
    {"slash_root", "/", FALSE, "/"},
};
AKTEST_NAMED_CASES(SlashPaths, PathRemoveFileSpecTest, kSlashRemoveSpecCases);
#endif

struct AddBackslashCase {
  const char* name;
  const char* path;
  const char* result;
};

class PathAddBackslashTest : public ::testing::TestWithParam<AddBackslashCase> {};

TEST_P(PathAddBackslashTest, Appends) {
  const AddBackslashCase& c = GetParam();
  char path[MAX_PATH];
  std::strcpy(path, c.path);
  const char* end = PathAddBackslashA(path);
  EXPECT_STREQ(c.result, path);
  ASSERT_NE(nullptr, end);
  // The pointer returned is to the terminator, where a caller can write a file name directly,
  // whether or not a backslash had to be added.
  EXPECT_EQ(path + std::strlen(path), end);
}

const AddBackslashCase kAddBackslashCases[] = {
    {"folder", "C:\\Codecs", "C:\\Codecs\\"},
    {"already_ends", "C:\\Codecs\\", "C:\\Codecs\\"},
    {"drive_root", "C:\\", "C:\\"},
};
AKTEST_NAMED_CASES(Paths, PathAddBackslashTest, kAddBackslashCases);

#ifndef _WIN32
// Our stand-in refuses to write past MAX_PATH characters.
TEST(PathAddBackslashLimit, RefusesAPathThatWouldNotFit) {
  char path[MAX_PATH];
  // With MAX_PATH at 260, 259 characters and the terminator fill the buffer. The refusal must
  // leave the text as it was. Cut to 258, the path has room: the backslash goes to index 258 and
  // the terminator to 259.
  std::memset(path, 'a', MAX_PATH - 1);
  path[MAX_PATH - 1] = '\0';
  EXPECT_EQ(nullptr, PathAddBackslashA(path));
  EXPECT_EQ(static_cast<size_t>(MAX_PATH - 1), std::strlen(path));
  path[MAX_PATH - 2] = '\0';
  EXPECT_NE(nullptr, PathAddBackslashA(path));
  EXPECT_EQ('\\', path[MAX_PATH - 2]);
}
#endif

// The library with the given file name in the codec folder, written with
// '\' separators as the decoder writes them.
std::wstring codecLibraryPath(const char* file) {
  // codecFolder() already ends with a separator, so the file name follows directly.
  std::string path = ratest::codecFolder() + file;
  for (char& c : path)
    if (c == '/') c = '\\';
  // Widens one char at a time, which keeps the path right as long as it is plain ASCII.
  return std::wstring(path.begin(), path.end());
}

TEST(LibraryLoading, LoadsByPathAndFindsExports) {
  HMODULE module = LoadLibraryW(codecLibraryPath("RAAC.dll").c_str());
  ASSERT_NE(nullptr, module);
  EXPECT_NE(nullptr, GetProcAddress(module, "RADecode"));
  EXPECT_EQ(nullptr, GetProcAddress(module, "RANoSuchEntry"));
  // Read straight after the failed lookup, before another call can replace the error.
  EXPECT_EQ(static_cast<DWORD>(ERROR_PROC_NOT_FOUND), GetLastError());

  char name[MAX_PATH];
  const DWORD length = GetModuleFileNameA(module, name, MAX_PATH);
  ASSERT_GT(length, 0u);
  // A length equal to the buffer size would mean a cut name, and the folder taken from it would be
  // wrong.
  ASSERT_LT(length, static_cast<DWORD>(MAX_PATH));
  EXPECT_EQ(std::strlen(name), length);
  ASSERT_TRUE(PathRemoveFileSpecA(name));
  // Cutting the file name also drops the separator; adding it back gives the form codecFolder()
  // returns.
  ASSERT_NE(nullptr, PathAddBackslashA(name));
  // The folder of the loaded library, whatever separators it was loaded with.
  std::string folder = name, expected = ratest::codecFolder();
  for (std::string* text : {&folder, &expected})
    for (char& c : *text)
      if (c == '/') c = '\\';
#ifdef _WIN32
  // Windows file names ignore case, so the loader may report the path in another case than the
  // build wrote it.
  for (std::string* text : {&folder, &expected})
    for (char& c : *text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
#endif
  EXPECT_EQ(expected, folder);
  EXPECT_TRUE(FreeLibrary(module));
}

TEST(LibraryLoading, CutsALongModuleName) {
  HMODULE module = LoadLibraryW(codecLibraryPath("RAAC.dll").c_str());
  ASSERT_NE(nullptr, module);
  char name[8];
  // A cut name returns the buffer size, not the length needed; the 8 places hold 7 characters and
  // a terminator where one is written.
  EXPECT_EQ(8u, GetModuleFileNameA(module, name, 8));
  EXPECT_EQ(static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER), GetLastError());
#ifndef _WIN32
  // Windows versions differ on whether a cut name is terminated; ours is.
  EXPECT_EQ(7u, std::strlen(name));
#endif
  FreeLibrary(module);
}

TEST(LibraryLoading, MissingLibraryFails) {
  // A null module alone does not tell why loading failed; the error code shows that the file was
  // not found.
  EXPECT_EQ(nullptr, LoadLibraryW(codecLibraryPath("NONE.dll").c_str()));
  EXPECT_EQ(static_cast<DWORD>(ERROR_MOD_NOT_FOUND), GetLastError());
}

}  // namespace
