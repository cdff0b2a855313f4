// Inside the collection: the statements an import runs, prepared once, and
// the writing of one file's places as one transaction.
#pragma once

#include <array>
#include <optional>

#include "collection/collection.h"
#include "collection/db.h"
#include "collection/summary.h"

// The indexes a first import (of an empty collection) builds once at its
// end instead of at every place; made again when missing (an import cut
// short) when the collection is opened.
inline constexpr std::array<const char*, 4> DEFERRED_INDEXES{
    "CREATE INDEX IF NOT EXISTS places_sound ON places(sound)",
    "CREATE INDEX IF NOT EXISTS sound_names_sound ON sound_names(sound)",
    "CREATE INDEX IF NOT EXISTS sound_categories_sound ON sound_categories(sound)",
    "CREATE INDEX IF NOT EXISTS summary_order ON summary(hidden, type, sort_key)",
};
inline constexpr const char* DROP_DEFERRED_INDEXES =
    "DROP INDEX IF EXISTS places_sound; DROP INDEX IF EXISTS sound_names_sound;"
    " DROP INDEX IF EXISTS sound_categories_sound; DROP INDEX IF EXISTS summary_order";
// Their names, to see whether they are all there.
inline constexpr const char* DEFERRED_INDEX_NAMES =
    "('places_sound', 'sound_names_sound', 'sound_categories_sound', 'summary_order')";

inline void make_deferred_indexes(sqlite3* h)
{
    for (const char* sql : DEFERRED_INDEXES) db::exec(h, sql);
}

struct Collection::Statements {
    Statements(sqlite3* h, const CategoryRules* rules)
        : file_of(h, "SELECT id, size, mtime_ns, held FROM files WHERE path = ?"),
          add_file(h, "INSERT INTO files(path, size, mtime_ns, held) VALUES (?, ?, ?, ?)"),
          set_file(h, "UPDATE files SET size = ?, mtime_ns = ?, held = ? WHERE id = ?"),
          keep_old(h, "INSERT OR IGNORE INTO gone SELECT sound FROM places WHERE file = ?"),
          drop_plays(h, "DELETE FROM plays WHERE place IN (SELECT id FROM places WHERE file = ?)"),
          drop_places(h, "DELETE FROM places WHERE file = ?"),
          drop_orphans(h,
                       "DELETE FROM sounds WHERE id IN (SELECT id FROM gone)"
                       " AND NOT EXISTS (SELECT 1 FROM places WHERE sound = sounds.id)"),
          clear_gone(h, "DELETE FROM gone"),
          sound_of(h, "SELECT id FROM sounds WHERE hash = ?"),
          places_of(h, "SELECT f.path, p.member, p.idx, p.name FROM places p JOIN files f ON f.id = p.file WHERE p.sound = ?"),
          add_sound(h, "INSERT INTO sounds(type, hash, sid, block) VALUES (?, ?, ?, ?) ON CONFLICT(hash) DO NOTHING"),
          add_place(h, "INSERT INTO places(sound, file, member, idx, number, name) VALUES", ""),
          add_play(h, "INSERT OR IGNORE INTO plays(place, tone, tone_place) VALUES (?, ?, ?)"),
          data_version_of(h, "PRAGMA data_version"),
          gone_ids(h, "SELECT id FROM gone"),
          summary(h, rules)
    {
    }
    db::Stmt file_of, add_file, set_file, keep_old, drop_plays, drop_places, drop_orphans, clear_gone, sound_of,
        places_of, add_sound;
    // The places of a file go in together: their rowids follow one another.
    db::Rows<6> add_place;
    db::Stmt add_play, data_version_of, gone_ids;
    // Changes when another program has committed since it was last read.
    std::int64_t data_version()
    {
        data_version_of.step();
        const std::int64_t v = data_version_of.i64(0);
        data_version_of.reset();
        return v;
    }
    SummaryWriter summary;
    // PRAGMA data_version when what is known of the names was last checked.
    std::int64_t seen_version = -1;
};
