/*
 * test_version.cpp - the version resource of kivutil.dll, read back the way
 * Windows' file properties read it (GetFileVersionInfoA, VerQueryValueA).
 */
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include <windows.h>

namespace {

// Holds the raw block that GetFileVersionInfoA fills. Empty data means that no version resource
// was read, which is what SetUp tests for. query returns pointers into this buffer, so it must
// outlive them and keep its size while they are in use.
struct VersionInfo {
    std::vector<char> data;
};

VersionInfo read_version_info(const char *path)
{
    VersionInfo info;
    DWORD ignored = 0;
    DWORD size = GetFileVersionInfoSizeA(path, &ignored);
    if (size == 0)
        return info;
    info.data.resize(size);
    // A failed read empties the buffer again; otherwise its zero bytes would pass for a resource.
    if (!GetFileVersionInfoA(path, 0, size, info.data.data()))
        info.data.clear();
    return info;
}

/* The value at sub_block, or nullptr. */
const void *query(VersionInfo &info, const std::string &sub_block, UINT *length)
{
    void *value = nullptr;
    *length = 0;
    // For text values the length comes back in characters, for the fixed part and the translation
    // in bytes.
    if (!VerQueryValueA(info.data.data(), sub_block.c_str(), &value, length))
        return nullptr;
    return value;
}

/* A string of the U.S. English table; "" when missing. */
std::string query_text(VersionInfo &info, const std::string &name)
{
    UINT length = 0;
    const char *text = (const char *)query(info, "\\StringFileInfo\\040904B0\\" + name, &length);
    // strnlen stops at the terminator but goes no further than the stored length.
    return text != nullptr ? std::string(text, strnlen(text, length)) : "";
}

std::string file_name_of(const std::string &path)
{
    // Takes either separator: "out/bin\kivutil.dll" gives "kivutil.dll".
    size_t at = path.find_last_of("/\\");
    return at == std::string::npos ? path : path.substr(at + 1);
}

class VersionResource : public ::testing::Test {
protected:
    void SetUp() override
    {
        info = read_version_info(KIV_LIBRARY_PATH);
        // A failed assertion here keeps the test body from running, so query is not given an empty
        // buffer.
        ASSERT_FALSE(info.data.empty())
            << KIV_LIBRARY_PATH << ": no version resource, error " << GetLastError();
    }
    VersionInfo info;
};

TEST_F(VersionResource, FixedPartCarriesTheProjectVersion)
{
    UINT length = 0;
    const VS_FIXEDFILEINFO *fixed = (const VS_FIXEDFILEINFO *)query(info, "\\", &length);
    ASSERT_NE(fixed, nullptr);
    ASSERT_GE(length, sizeof *fixed);
    EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
    const DWORD ms = (KIV_VERSION_MAJOR << 16) | KIV_VERSION_MINOR;
    const DWORD ls = (KIV_VERSION_PATCH << 16) | KIV_VERSION_TWEAK;
    EXPECT_EQ(fixed->dwFileVersionMS, ms);
    EXPECT_EQ(fixed->dwFileVersionLS, ls);
    EXPECT_EQ(fixed->dwProductVersionMS, ms);
    EXPECT_EQ(fixed->dwProductVersionLS, ls);
    EXPECT_EQ(fixed->dwFileType, (DWORD)VFT_DLL);
    EXPECT_EQ(fixed->dwFileOS, (DWORD)VOS_NT_WINDOWS32);
    // Only the flag bits that the mask names are valid, so the others are left out.
    EXPECT_EQ(fixed->dwFileFlags & fixed->dwFileFlagsMask, 0u) << "debug, pre-release or patched";
}

TEST_F(VersionResource, StringsAreInTheDeclaredTranslation)
{
    UINT length = 0;
    const WORD *translation = (const WORD *)query(info, "\\VarFileInfo\\Translation", &length);
    ASSERT_NE(translation, nullptr);
    // One language and code page pair is 4 bytes; a second pair would fail here.
    ASSERT_EQ(length, 2 * sizeof(WORD));
    EXPECT_EQ(translation[0], 0x0409); /* U.S. English */
    EXPECT_EQ(translation[1], 1200);   /* Unicode, as the block name 040904B0 says */

    struct Expected {
        const char *name;
        std::string value;
    };
    const Expected strings[] = {
        {"FileVersion", KIV_VERSION},
        {"ProductVersion", KIV_VERSION},
        {"ProductName", "kivutil"},
        {"InternalName", "kivutil"},
        {"OriginalFilename", file_name_of(KIV_LIBRARY_PATH)},
        {"LegalCopyright", KIV_COPYRIGHT},
    };
    for (const Expected &expected : strings)
        EXPECT_EQ(query_text(info, expected.name), expected.value) << expected.name;
    // These texts are free to change. query_text gives "" for a missing string, so missing and
    // empty both fail.
    for (const char *name : {"FileDescription", "CompanyName"})
        EXPECT_NE(query_text(info, name), "") << name;
}

} // namespace
