// What Windows reads out of vandrel.exe and vandrel-upload.exe without running them: the version
// information Explorer's Details tab shows, the icon's images, and the manifest. Read back with
// the system's own calls from the built programs (VANDREL_WINDOW_EXE, VANDREL_UPLOAD_EXE).
#include <cstdint>
#include <cstring>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <vector>
#include <windows.h>

namespace {

// One built program and the texts its version resource must hold. The pointers refer to string
// literals, so there is nothing to free.
struct Program
{
    const wchar_t* path;
    const wchar_t* fileName;
    const wchar_t* description;
};

// The order matters: the manifest test picks its expectations by index, with the window program at
// 0 and the command-line one at 1. The L"" in front of each path macro joins with the literal
// after it and makes the whole literal wide.
const Program kPrograms[] = {
    {L"" VANDREL_WINDOW_EXE, L"vandrel.exe",
     L"Vandrel, firmware uploader for the REMOTE ORVANE Pod"},
    {L"" VANDREL_UPLOAD_EXE, L"vandrel-upload.exe", L"Vandrel command-line firmware uploader"},
};

// Widens char by char without decoding, so it suits ASCII text such as a version number.
std::wstring wide(const char* text)
{
    return {text, text + std::strlen(text)};
}

// Gives one byte for each wchar_t, with '?' for anything from 0x80 up, so that wide text can go
// into test messages.
std::string narrow(const std::wstring& text)
{
    std::string bytes;
    for (const wchar_t c : text)
        bytes.push_back(c < 0x80 ? static_cast<char>(c) : '?');
    return bytes;
}

// The version as Windows' four numbers: 1.2 is 1.2.0.0.
std::vector<unsigned> versionParts(const std::string& version)
{
    std::vector<unsigned> parts;
    std::istringstream in(version);
    std::string part;
    // "1.2" is read as "1" and then "2". std::stoul throws on a part that does not start with a
    // number, which fails the test.
    while (std::getline(in, part, '.'))
        parts.push_back(static_cast<unsigned>(std::stoul(part)));
    // Callers index 0 to 3 unchecked, so there must be exactly four parts: missing ones become 0
    // and extra ones are dropped.
    parts.resize(4, 0);
    return parts;
}

// Owns the module handle for its lifetime. Copying is deleted because two owners would free the
// same handle twice.
class ResourceFile
{
public:
    // Maps the program as data, so none of its code runs. A failed load leaves a null handle,
    // which a test can check through Get().
    explicit ResourceFile(const wchar_t* path)
        : module_(::LoadLibraryExW(path, nullptr,
                                   LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE))
    {}
    ~ResourceFile()
    {
        if (module_ != nullptr)
            ::FreeLibrary(module_);
    }
    ResourceFile(const ResourceFile&) = delete;
    ResourceFile& operator=(const ResourceFile&) = delete;

    HMODULE Get() const { return module_; }

    // Returns a copy that stays valid after the module is freed, or an empty string when the
    // resource is not found.
    std::string Bytes(LPCWSTR type, LPCWSTR name) const
    {
        const HRSRC found = ::FindResourceW(module_, name, type);
        if (found == nullptr)
            return {};
        // LockResource gives a pointer into the mapped module and needs no unlock. The size is
        // passed explicitly because binary resources contain zero bytes.
        const auto* data = static_cast<const char*>(::LockResource(::LoadResource(module_, found)));
        return {data, ::SizeofResource(module_, found)};
    }

private:
    HMODULE module_;
};

TEST(Resources, VersionInformationNamesTheProgramAndTheProjectsVersion)
{
    const std::vector<unsigned> expected = versionParts(VANDREL_VERSION);
    for (const Program& program : kPrograms) {
        SCOPED_TRACE(narrow(program.fileName));
        DWORD ignored = 0;
        const DWORD size = ::GetFileVersionInfoSizeW(program.path, &ignored);
        ASSERT_GT(size, 0u) << "no version resource";
        // VerQueryValueW hands out pointers into this block, so it must outlive fixed, translation
        // and the string values.
        std::vector<char> block(size);
        ASSERT_TRUE(::GetFileVersionInfoW(program.path, 0, size, block.data()));

        VS_FIXEDFILEINFO* fixed = nullptr;
        UINT length = 0;
        ASSERT_TRUE(
            ::VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
        EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
        for (const auto& [ms, ls] :
             {std::pair{fixed->dwFileVersionMS, fixed->dwFileVersionLS},
              std::pair{fixed->dwProductVersionMS, fixed->dwProductVersionLS}}) {
            EXPECT_EQ(HIWORD(ms), expected[0]);
            EXPECT_EQ(LOWORD(ms), expected[1]);
            EXPECT_EQ(HIWORD(ls), expected[2]);
            EXPECT_EQ(LOWORD(ls), expected[3]);
        }
        EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_APP));

        // The language and code page the strings are kept under, as Explorer finds them.
        struct Translation
        {
            WORD language;
            WORD codePage;
        }* translation = nullptr;
        ASSERT_TRUE(::VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation",
                                     reinterpret_cast<void**>(&translation), &length));
        ASSERT_GE(length, sizeof *translation);
        wchar_t prefix[64];
        // The key needs four hex digits for each number, zeros included: language 0x0409 with code
        // page 0x04B0 gives \StringFileInfo\040904b0\.
        std::swprintf(prefix, 64, L"\\StringFileInfo\\%04x%04x\\", translation->language,
                      translation->codePage);
        // An absent string comes back as "(missing)", so the comparison fails with a readable
        // message and the remaining names are still checked.
        const auto value = [&](const wchar_t* name) -> std::wstring {
            wchar_t* text = nullptr;
            UINT chars = 0;
            if (!::VerQueryValueW(block.data(), (prefix + std::wstring(name)).c_str(),
                                  reinterpret_cast<void**>(&text), &chars))
                return L"(missing)";
            return text;
        };
        const std::pair<const wchar_t*, std::wstring> strings[] = {
            {L"ProductName", L"Vandrel"},
            {L"FileDescription", program.description},
            {L"FileVersion", wide(VANDREL_VERSION)},
            {L"ProductVersion", wide(VANDREL_VERSION)},
            {L"OriginalFilename", program.fileName},
        };
        for (const auto& [name, text] : strings)
            EXPECT_EQ(narrow(value(name)), narrow(text)) << narrow(name);
    }
}

// The 32-bit pixels of `icon` drawn at its size onto black.
std::vector<std::uint32_t> pixelsOf(HICON icon, int size)
{
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = size;
    // A negative height makes the rows run top-down, so the first pixel is the top-left one.
    info.bmiHeader.biHeight = -size;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    const HDC dc = ::CreateCompatibleDC(nullptr);
    const HBITMAP bitmap = ::CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    const HGDIOBJ old = ::SelectObject(dc, bitmap);
    ::DrawIconEx(dc, 0, 0, icon, size, size, 0, nullptr, DI_NORMAL);
    ::GdiFlush();
    const auto* first = static_cast<const std::uint32_t*>(bits);
    // The bitmap owns the bits, so they are copied before it is deleted. At 32 bits per pixel the
    // rows have no padding, and size * size values cover the image.
    std::vector<std::uint32_t> pixels(first, first + size * size);
    ::SelectObject(dc, old);
    ::DeleteObject(bitmap);
    ::DeleteDC(dc);
    return pixels;
}

TEST(Resources, IconHasTheSizesWindowsUsesAndShowsThePicture)
{
    for (const Program& program : kPrograms) {
        SCOPED_TRACE(narrow(program.fileName));
        const ResourceFile file(program.path);
        ASSERT_NE(file.Get(), nullptr);
        // The icon group: a header of three WORDs, then 14 bytes for each image.
        const std::string group =
            file.Bytes(MAKEINTRESOURCEW(14) /* RT_GROUP_ICON */, MAKEINTRESOURCEW(1));
        ASSERT_GE(group.size(), 6u) << "no icon 1";
        // Reads a little-endian WORD: bytes 0x20 0x00 give 32. The casts to unsigned char keep
        // bytes from 0x80 up from being sign-extended.
        const auto word = [&](std::size_t at) {
            return static_cast<unsigned>(static_cast<unsigned char>(group[at]) |
                                         static_cast<unsigned char>(group[at + 1]) << 8);
        };
        const unsigned count = word(4);
        // With the exact size proved, the reads in the loop below stay inside the group: five
        // images make 6 + 70 = 76 bytes.
        ASSERT_EQ(group.size(), 6u + 14u * count);
        std::vector<int> sizes;
        for (unsigned i = 0; i < count; ++i) {
            const std::size_t entry = 6 + 14 * i;
            const int width = static_cast<unsigned char>(group[entry]);
            // The width is held in one byte, which cannot express 256, so the format stores 0 for
            // it.
            sizes.push_back(width == 0 ? 256 : width);
            EXPECT_EQ(word(entry + 6), 32u) << "bits per pixel of image " << i;
        }
        // Compares order as well as content, so the images must be listed from smallest to
        // largest.
        EXPECT_EQ(sizes, (std::vector<int>{16, 24, 32, 48, 256}));

        // Each as the system loads it: the chip's green arrow is there, the corners are clear.
        for (const int size : {16, 32, 48, 256}) {
            SCOPED_TRACE(size);
            const auto icon = static_cast<HICON>(
                ::LoadImageW(file.Get(), MAKEINTRESOURCEW(1), IMAGE_ICON, size, size, 0));
            ASSERT_NE(icon, nullptr);
            const std::vector<std::uint32_t> pixels = pixelsOf(icon, size);
            ::DestroyIcon(icon);
            int green = 0;
            for (const std::uint32_t pixel : pixels) {
                // A pixel is laid out as 0xRRGGBB below its top byte.
                const unsigned r = pixel >> 16 & 0xFF, g = pixel >> 8 & 0xFF, b = pixel & 0xFF;
                green += g > 120 && r < 60 && b < 60;
            }
            // The threshold grows with the area: more than 5 green pixels at size 16, more than
            // 1310 at size 256.
            EXPECT_GT(green, size * size / 50);
            EXPECT_EQ(pixels.front() & 0xFFFFFF, 0u);
        }
    }
}

TEST(Resources, ManifestAsksForWhatEachProgramNeeds)
{
    // Texts that must and must not occur in one program's manifest, matched as plain substrings
    // without parsing the XML.
    struct Case
    {
        const wchar_t* path;
        std::vector<std::string> present;
        std::vector<std::string> absent;
    };
    const Case cases[] = {
        {kPrograms[0].path,
         {"Microsoft.Windows.Common-Controls", "version=\"6.0.0.0\"", "PerMonitorV2", "true/pm",
          ">UTF-8<", "level=\"asInvoker\""},
         {}},
        {kPrograms[1].path, {">UTF-8<", "level=\"asInvoker\""}, {"Common-Controls", "dpiAware"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(narrow(c.path));
        const ResourceFile file(c.path);
        const std::string manifest =
            file.Bytes(MAKEINTRESOURCEW(24) /* RT_MANIFEST */, MAKEINTRESOURCEW(1));
        // Stops here on an empty manifest, in which every "absent" check would pass without
        // proving anything.
        ASSERT_FALSE(manifest.empty());
        for (const std::string& text : c.present)
            EXPECT_NE(manifest.find(text), std::string::npos) << text;
        for (const std::string& text : c.absent)
            EXPECT_EQ(manifest.find(text), std::string::npos) << text;
        // The version the manifest gives its assembly is the program's.
        std::vector<unsigned> parts = versionParts(VANDREL_VERSION);
        const std::string quad = std::to_string(parts[0]) + "." + std::to_string(parts[1]) + "." +
                                 std::to_string(parts[2]) + "." + std::to_string(parts[3]);
        EXPECT_NE(manifest.find("version=\"" + quad + "\""), std::string::npos) << quad;
    }
}

} // namespace
