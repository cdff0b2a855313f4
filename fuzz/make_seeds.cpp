// Writes the seed files of the fuzz corpora into the folders given:
// sysex/ (a data set, a full area, a Standard MIDI File), library/, reply/
// and archive/ (a zip, a compressed tar holding a zip, a 7z).
#include <cstdio>
#include <string>
#include <vector>

#include "d10/library_file.h"
#include "d10/syx.h"
#include "tests/archive_writer.h"

namespace {
void put(const std::string& path, const std::vector<std::uint8_t>& bytes)
{
    // A file that cannot be opened is passed over. fopen creates no folders, so they must exist
    // beforehand.
    if (std::FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }
}
}  // namespace

int main(int argc, char** argv)
{
    if (argc != 4 && argc != 5) {
        std::fprintf(stderr, "usage: make_seeds SYSEX_DIR LIBRARY_DIR REPLY_DIR [ARCHIVE_DIR]\n");
        return 2;
    }
    const std::string sysex = argv[1], library = argv[2], reply = argv[3];
    const std::vector<std::uint8_t> tone(246, 0x21);
    put(sysex + "/tone.syx", entry_messages(MEMORY_AREAS[0], 0, tone));
    std::vector<std::uint8_t> patterns(588 * 2, 0x11);
    put(sysex + "/patterns.syx", entry_messages(MEMORY_AREAS[4], 3, std::span(patterns).first(588)));
    auto m = sysex_data_message(0x030110, std::vector<std::uint8_t>{1, 2, 3, 4});
    // A format 0 file with one track and 96 ticks to the quarter note. The track length counts the
    // delta time, 0xF0 and length byte, the message without its own 0xF0, and the four closing
    // bytes: 3 + (size - 1) + 4, the same as size + 2 + 4.
    std::vector<std::uint8_t> smf{'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0, 96, 'M', 'T', 'r', 'k', 0, 0, 0,
                                  static_cast<std::uint8_t>(m.size() + 2 + 4), 0, 0xF0, static_cast<std::uint8_t>(m.size() - 1)};
    // Skips the message's first byte, because the event's 0xF0 already stands before the length.
    smf.insert(smf.end(), m.begin() + 1, m.end());
    // Delta time 0, then the end-of-track event that a track must close with.
    for (std::uint8_t b : {0x00, 0xFF, 0x2F, 0x00}) smf.push_back(b);
    put(sysex + "/setup.mid", smf);
    put(library + "/tones.lib", library_file_encode(243, std::vector<std::uint8_t>(64 * 266, 0x20)));
    // Far too short for the 32 entries of 608 bytes that fuzz_library.cpp expects of type 245, so
    // it starts the fuzzer on a truncated file.
    put(library + "/short.lib", {245, 1, 2, 3});
    // fuzz_reply.cpp takes its first byte as the size choice: 4 % 8 + 1 asks for 5 bytes, just
    // what the message after it carries, at the address the reader expects.
    std::vector<std::uint8_t> r{4};
    const auto part = sysex_data_message(0x040000, std::vector<std::uint8_t>{1, 2, 3, 4, 5});
    r.insert(r.end(), part.begin(), part.end());
    put(reply + "/part", r);
    if (argc == 5) {
        const std::string dir = argv[4];
        const auto syx = entry_messages(MEMORY_AREAS[0], 0, tone);
        const auto zip = write_archive(archive_write_set_format_zip, false, {{"a/t.syx", syx}, {"notes.txt", {'h', 'i'}}});
        put(dir + "/tones.zip", zip);
        put(dir + "/nested.tar.gz", write_archive(archive_write_set_format_pax_restricted, true, {{"in.zip", zip}}));
        put(dir + "/tone.7z", write_archive(archive_write_set_format_7zip, false, {{"t.syx", syx}}));
        put(dir + "/tone.syx", syx);
    }
    return 0;
}
