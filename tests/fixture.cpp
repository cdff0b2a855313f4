/*
 * Gives tests a scratch working directory, whole-file byte reads and writes, and the check for CI
 * that decides whether a missing fixture fails a test or skips it.
 */
#include "tests/fixture.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string_view>
#include <fstream>
#include <iterator>

TempDir::TempDir()
{
    char tmpl[] = "/tmp/d10test.XXXXXX";
    path = ::mkdtemp(tmpl);
    old_cwd = std::filesystem::current_path().string();
    std::filesystem::current_path(path);
}

TempDir::~TempDir()
{
    // Step out before the directory is removed, so the test process isn't left in a deleted one.
    std::filesystem::current_path(old_cwd);
    std::error_code ec;
    // A test may have taken its own access away; remove_all needs it back.
    std::filesystem::permissions(path, std::filesystem::perms::owner_all, ec);
    std::filesystem::remove_all(path, ec);
}

std::vector<std::uint8_t> read_bytes(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    // A file that can't be opened gives an empty vector, which READ_FIXTURE takes as missing.
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

bool under_ci()
{
    const char* ci = std::getenv("CI");
    return ci && std::string_view(ci) == "true";
}

void write_bytes(const std::string& path, const std::vector<std::uint8_t>& bytes)
{
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}
