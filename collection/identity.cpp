/*
 * Decides when two blocks are the same sound, and gives sounds and places their printed form. The
 * name's position in a block drives it all: those bytes stay out of the hash, so renaming a sound
 * keeps its id, and the same range is read or overwritten for names. The id is the start of the
 * hash in hex, and a typed beginning of one becomes a range of hashes to search.
 */
#include "collection/identity.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <stdexcept>

NameBytes name_bytes(const MemoryArea& area)
{
    if (area.word == "tones") return {0, 10};
    if (area.word == "patches") return {21, 16};
    return {};
}

std::vector<std::uint8_t> identity_bytes(const MemoryArea& area, std::span<const std::uint8_t> block)
{
    const NameBytes n = name_bytes(area);
    std::vector<std::uint8_t> out;
    out.reserve(block.size());
    for (std::size_t i = 0; i < block.size(); ++i)
        if (n.length == 0 || i < static_cast<std::size_t>(n.offset) || i >= static_cast<std::size_t>(n.offset + n.length))
            out.push_back(block[i]);
    return out;
}

std::array<std::uint8_t, 32> sound_hash(const MemoryArea& area, std::span<const std::uint8_t> block)
{
    // One context and one fetched digest for every hash of the thread: an
    // import hashes hundreds of thousands of small blocks.
    struct Hasher {
        // Reused by each later hash of the thread, since the init call starts the context afresh.
        // A null from either call is caught at the check of h.md and h.ctx, which ends in the
        // exception.
        EVP_MD* md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
        EVP_MD_CTX* ctx = EVP_MD_CTX_new();
        ~Hasher()
        {
            EVP_MD_CTX_free(ctx);
            EVP_MD_free(md);
        }
    };
    thread_local Hasher h;
    // The block without its name bytes, in at most two pieces.
    const NameBytes n = name_bytes(area);
    std::span<const std::uint8_t> before = block, after;
    // Must leave out the same bytes as identity_bytes. A block that ends before the name starts is
    // hashed whole, and one that ends inside it has an empty second piece, as min keeps subspan
    // within the block.
    if (n.length && block.size() >= static_cast<std::size_t>(n.offset)) {
        before = block.first(static_cast<std::size_t>(n.offset));
        after = block.subspan(std::min(block.size(), static_cast<std::size_t>(n.offset + n.length)));
    }
    std::array<std::uint8_t, 32> digest{};
    unsigned int length = 0;
    const std::uint8_t zero = 0;
    // The type word goes in first, so equal bytes in two areas give different hashes; the zero
    // byte marks where the word ends.
    const bool ok = h.md && h.ctx && EVP_DigestInit_ex2(h.ctx, h.md, nullptr) == 1 &&
                    EVP_DigestUpdate(h.ctx, area.word.data(), area.word.size()) == 1 &&
                    EVP_DigestUpdate(h.ctx, &zero, 1) == 1 &&
                    EVP_DigestUpdate(h.ctx, before.data(), before.size()) == 1 &&
                    EVP_DigestUpdate(h.ctx, after.data(), after.size()) == 1 &&
                    EVP_DigestFinal_ex(h.ctx, digest.data(), &length) == 1 && length == digest.size();
    if (!ok) throw std::runtime_error("SHA-256 is not available");
    return digest;
}

std::string sound_id(const MemoryArea& area, std::span<const std::uint8_t> block) { return sound_id_of(sound_hash(area, block)); }

std::string sound_id_of(const std::array<std::uint8_t, 32>& digest)
{
    static constexpr char HEX[] = "0123456789abcdef";
    std::string out;
    // Each byte gives two digits, high half first, so 12 digits take the first 6 bytes.
    for (std::size_t i = 0; i < SOUND_ID_LENGTH / 2; ++i) {
        out += HEX[digest[i] >> 4];
        out += HEX[digest[i] & 15];
    }
    return out;
}

std::string block_name(const MemoryArea& area, std::span<const std::uint8_t> block)
{
    const NameBytes n = name_bytes(area);
    // A block too short for the whole name gives no name, not a part of one.
    if (n.length == 0 || block.size() < static_cast<std::size_t>(n.offset + n.length)) return {};
    return std::string(block.begin() + n.offset, block.begin() + n.offset + n.length);
}

std::vector<std::uint8_t> block_with_name(const MemoryArea& area, std::span<const std::uint8_t> block, std::string_view name)
{
    std::vector<std::uint8_t> out(block.begin(), block.end());
    const NameBytes n = name_bytes(area);
    if (n.length == 0 || out.size() < static_cast<std::size_t>(n.offset + n.length)) return out;
    for (int i = 0; i < n.length; ++i)
        out[static_cast<std::size_t>(n.offset + i)] =
            static_cast<std::size_t>(i) < name.size() ? static_cast<std::uint8_t>(name[static_cast<std::size_t>(i)]) : ' ';
    return out;
}

std::string place_number_text(const MemoryArea& area, int index)
{
    // Tested before the arithmetic below, which expects an index from 0 up.
    if (index == EDIT_INDEX) return "edit";
    char buf[16];
    if (area.word == "patches" || area.word == "timbres") {
        // Index 75 gives 75 / 64 = 1 and j = 11, so "124".
        const int j = index % 64;
        std::snprintf(buf, sizeof buf, "%d%d%d", index / 64, j / 8 + 1, j % 8 + 1);
    } else if (area.word == "patterns") {
        // Index 10 gives "63": 10 / 8 + 5, then 10 % 8 + 1.
        std::snprintf(buf, sizeof buf, "%d%d", index / 8 + 5, index % 8 + 1);
    } else {
        std::snprintf(buf, sizeof buf, "%02d", index + 1);
    }
    return buf;
}

std::optional<HashRange> id_hash_range(std::string_view digits)
{
    if (digits.size() > SOUND_ID_LENGTH) return std::nullopt;
    std::string low;
    for (char c : digits) {
        if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
        low += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    // The next beginning of as many digits: the end of the range (none
    // after all f's).
    std::string high = low;
    // Adds one in hex with carry: "abf" turns its f to 0 and b to c, giving "ac0".
    std::size_t at = high.size();
    while (at > 0 && high[at - 1] == 'f') high[--at] = '0';
    // Also reached with no digits at all: both ends are then empty and the range covers every
    // hash.
    if (at == 0)
        high.clear();
    else
        high[at - 1] = high[at - 1] == '9' ? 'a' : static_cast<char>(high[at - 1] + 1);
    // Half a byte is no bound, so "abf" to "ac0" becomes "abf0" to "ac00".
    if (low.size() % 2) {
        low += '0';
        if (!high.empty()) high += '0';
    }
    return HashRange{low, high};
}

bool is_sound_id(std::string_view word)
{
    // Stricter than id_hash_range, which also takes fewer than four digits.
    return word.size() >= 4 && word.size() <= SOUND_ID_LENGTH &&
           std::all_of(word.begin(), word.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; });
}
