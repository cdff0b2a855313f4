// Import: folders walked, files and archive members read by their content
// through the one reader of what a file holds (on worker threads, a few
// files ahead), each file (an archive with all its members) stored whole in
// a batch of files written as one transaction.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <chrono>
#include <optional>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <set>
#include <thread>
#include <unordered_map>

#include "collection/collection.h"
#include "collection/contents.h"
#include "collection/identity.h"
#include "collection/store.h"
#include "collection/summary.h"
#include "d10/tone_use.h"
#include "port/signals.h"

namespace {

constexpr std::size_t CHUNK = 64u << 10;
constexpr std::size_t MAX_PENDING_ENTRIES = 100000;
// Files read ahead of the one being stored.
constexpr std::size_t READ_AHEAD = 8;

// A few threads that run jobs in the order given; the futures give their
// results (or exceptions).
class WorkerPool {
public:
    WorkerPool()
    {
        const unsigned n = std::clamp(std::thread::hardware_concurrency(), 2u, 5u) - 1;
        for (unsigned i = 0; i < n; ++i) threads_.emplace_back([this] { work(); });
    }
    ~WorkerPool()
    {
        {
            std::lock_guard lock(m_);
            done_ = true;
            jobs_.clear();  // their futures report a broken promise, to no one
        }
        cv_.notify_all();
        for (auto& t : threads_) t.join();
    }
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;
    template <class F>
    auto submit(F f) -> std::future<decltype(f())>
    {
        auto task = std::make_shared<std::packaged_task<decltype(f())()>>(std::move(f));
        auto result = task->get_future();
        {
            std::lock_guard lock(m_);
            jobs_.push_back([task] { (*task)(); });
        }
        cv_.notify_one();
        return result;
    }

private:
    void work()
    {
        for (;;) {
            std::function<void()> job;
            {
                std::unique_lock lock(m_);
                cv_.wait(lock, [this] { return done_ || !jobs_.empty(); });
                if (done_) return;
                job = std::move(jobs_.front());
                jobs_.pop_front();
            }
            job();
        }
    }
    std::mutex m_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> jobs_;
    bool done_ = false;
    std::vector<std::thread> threads_;
};

std::int64_t mtime_ns(const struct stat& st)
{
    return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
}

class Importer {
public:
    Importer(sqlite3* h, Collection::Statements& st, ImportCounts& counts, const ImportOptions& o)
        : h_(h), st_(st), counts_(counts), o_(o)
    {
        // The collection's own files are not among the owner's.
        struct stat dst {};
        if (const char* db = sqlite3_db_filename(h, "main"); db && ::stat(db, &dst) == 0) {
            for (const char* end : {"", "-wal", "-shm", "-journal"}) {
                struct stat x {};
                if (::stat((std::string(db) + end).c_str(), &x) == 0) own_.insert({x.st_dev, x.st_ino});
            }
        }
    }

    bool top(const std::string& given)
    {
        std::error_code ec;
        std::string abs = std::filesystem::absolute(given, ec).lexically_normal().string();
        while (abs.size() > 1 && abs.back() == '/') abs.pop_back();
        struct stat st {};
        if (::stat(abs.c_str(), &st) != 0) {
            unreadable(given, std::strerror(errno));
            return false;
        }
        if (S_ISDIR(st.st_mode)) return folder(abs, st, given);
        top_ = true;
        return file(abs, st, given);
    }

private:
    void unreadable(const std::string& shown, const std::string& why)
    {
        drain();
        count_unreadable(shown, why);
    }

    void count_unreadable(const std::string& shown, const std::string& why)
    {
        ++counts_.unreadable;
        if (o_.cannot_read) o_.cannot_read(shown, why);
        if (o_.progress) o_.progress(counts_);
    }

    bool folder(const std::string& abs, const struct stat& st, const std::string& shown)
    {
        // A folder met again (through a symbolic link) is not read twice,
        // so a link to a folder above it ends there.
        if (!seen_.insert({st.st_dev, st.st_ino}).second) return true;
        std::vector<std::string> names;
        std::error_code ec;
        std::filesystem::directory_iterator it(abs, ec), end;
        if (ec) {
            unreadable(shown, ec.message());
            return false;
        }
        for (; it != end; it.increment(ec)) {
            if (ec) break;
            names.push_back(it->path().filename().string());
        }
        std::sort(names.begin(), names.end());
        for (const auto& n : names) {
            throw_if_terminating();
            const std::string child = abs == "/" ? "/" + n : abs + "/" + n;
            struct stat cst {};
            if (::stat(child.c_str(), &cst) != 0) {
                unreadable(child, std::strerror(errno));
                continue;
            }
            if (S_ISDIR(cst.st_mode))
                folder(child, cst, child);
            else
                file(child, cst, child);
        }
        return true;
    }

    bool file(const std::string& abs, const struct stat& st, const std::string& shown)
    {
        const bool wait = top_;
        top_ = false;
        throw_if_terminating();
        // A file given twice is stored once, before it is looked at again.
        if (submitted_.count(abs)) drain();
        if (own_.count({st.st_dev, st.st_ino})) return true;
        if (!S_ISREG(st.st_mode)) {
            // FIFOs, devices and sockets are never opened.
            unreadable(shown, "is not a regular file");
            return false;
        }
        if (taken_.count(abs)) {
            // Given twice: read once in this import, so as at its last.
            ++counts_.unchanged;
            if (o_.progress) o_.progress(counts_);
            return true;
        }
        std::int64_t id = 0;
        if (st_.file_of.bind(1, abs).step()) {
            id = st_.file_of.i64(0);
            const bool same = st_.file_of.i64(1) == static_cast<std::int64_t>(st.st_size) && st_.file_of.i64(2) == mtime_ns(st);
            st_.file_of.reset();
            if (same) {
                ++counts_.unchanged;
                if (o_.progress) o_.progress(counts_);
                return true;
            }
        }
        st_.file_of.reset();
        // Read and decoded by a worker while the ones before it are stored;
        // what it held is stored, and said, in the order of the walk.
        submitted_.insert(abs);
        reading_.push_back({abs, shown, id, pool_.submit([abs] { return read_file(abs); })});
        if (wait) return drain();
        if (reading_.size() >= READ_AHEAD) finish_oldest();
        return true;
    }

    struct Read {
        bool ok = false;
        int error = 0;  // errno, when not ok
        struct stat st {};
        Contents contents;
        std::vector<std::array<std::uint8_t, 32>> hashes;  // of contents.found
    };

    // Touches no database: runs on a worker.
    static Read read_file(const std::string& abs)
    {
        Read r;
        // Not blocking: a file that turned into a FIFO since it was looked at
        // still cannot hold the import.
        const int fd = ::open(abs.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            r.error = errno;
            return r;
        }
        Contents& g = r.contents;
        bool ok = ::fstat(fd, &r.st) == 0 && S_ISREG(r.st.st_mode);
        if (ok && static_cast<std::size_t>(r.st.st_size) <= MEMBER_CAP) {
            std::vector<std::uint8_t> bytes;
            bytes.reserve(static_cast<std::size_t>(r.st.st_size));
            std::vector<std::uint8_t> chunk(CHUNK);
            for (;;) {
                const ssize_t n = ::read(fd, chunk.data(), chunk.size());
                if (n < 0 && errno == EINTR) {
                    throw_if_terminating();
                    continue;
                }
                if (n <= 0) {
                    ok = n == 0;
                    break;
                }
                if (bytes.size() + static_cast<std::size_t>(n) > MEMBER_CAP) break;  // grew while read
                bytes.insert(bytes.end(), chunk.begin(), chunk.begin() + n);
            }
            if (ok) g = file_contents(bytes);
        } else if (ok) {
            // Too large for memory: an archive is read as it streams by.
            if (!streamed_archive_contents(fd, g)) ++g.no_data;
        }
        r.error = errno;
        ::close(fd);
        r.ok = ok;
        if (ok) {
            r.hashes.reserve(g.found.size());
            for (const FoundEntry& f : g.found) r.hashes.push_back(sound_hash(MEMORY_AREAS[f.area], f.block));
        }
        return r;
    }

    // Stores (or says it cannot read) the oldest file being read; false when it could not be read.
    bool finish_oldest()
    {
        Reading x = std::move(reading_.front());
        reading_.pop_front();
        Read r = x.result.get();
        if (!r.ok) {
            count_unreadable(x.shown, std::strerror(r.error));
            return false;
        }
        const std::vector<std::pair<std::string, std::string>> unreadable_members = r.contents.unreadable_members;
        store(x.abs, x.id, r.st, std::move(r.contents), std::move(r.hashes));
        for (const auto& [member, why] : unreadable_members)
            if (o_.cannot_read) o_.cannot_read(member.empty() ? x.shown : x.abs + "!/" + member, why);
        return true;
    }

public:
    // Finishes every file being read; false when the last could not be read.
    bool drain()
    {
        bool ok = true;
        while (!reading_.empty()) ok = finish_oldest();
        return ok;
    }

private:
public:
    // Writes the files read since the last batch, as one transaction, and
    // makes them durable and visible to other programs.  Nothing stops it
    // half-way but a failure of the database, which leaves it as it was
    // before the batch.
    void commit_batch()
    {
        if (pending_.empty()) return;
        std::vector<Pending> files = std::move(pending_);
        pending_.clear();
        pending_entries_ = 0;
        db::Transaction t(h_);
        // Another program's commit since the last batch may have removed
        // sounds this import knows.
        const std::int64_t version = data_version();
        if (version != version_) {
            known_.clear();
            made_.clear();
        }
        version_ = version;
        if (version != version_) st_.summary.forget_known();
        st_.summary.discard();  // of a batch that failed
        for (const Pending& p : files) {
            store_places(p.abs, p.id, p.st, p.contents, p.hashes);
            if (o_.progress) o_.progress(counts_);
        }
        // The summary rows: of the sounds new in this batch from what was
        // read, of the others from their places in the database.
        // Those this import added (met here again or not) from the places it
        // keeps of them: they only gain places and names, and have no tags.
        std::sort(grown_.begin(), grown_.end());
        grown_.erase(std::unique(grown_.begin(), grown_.end()), grown_.end());
        for (std::int64_t sound : grown_) {
            if (!made_.count(sound)) continue;  // read back below
            const Made& m = made_.at(sound);
            std::vector<PlaceRow> rows;
            rows.reserve(m.places.size());
            for (const Kept& k : m.places)
                rows.push_back({kept_paths_[k.path], k.index, place_number_text(MEMORY_AREAS[m.area], k.index), kept_names_[k.name]});
            st_.summary.write(sound, m.area, sound_id_of_key(m), std::move(rows), true);
        }
        std::sort(touched_.begin(), touched_.end());
        touched_.erase(std::unique(touched_.begin(), touched_.end()), touched_.end());
        for (std::int64_t sound : touched_)
            if (!made_.count(sound)) st_.summary.refresh(sound);
        st_.summary.flush();
        grown_.clear();
        touched_.clear();
        if (kept_ > MAX_KEPT) {
            // From now on sounds met again are read back through their places' index.
            make_deferred_indexes(h_);
            made_.clear();
            kept_paths_.clear();
            kept_names_.clear();
            kept_name_ids_.clear();
            keeping_ = false;
        }
        t.commit();
    }

private:
    // A place of a sound this import added, kept small.
    struct Kept {
        std::uint32_t path;  // in kept_paths_
        std::int32_t index;
        std::uint32_t name;  // in kept_names_
    };
    struct Made {
        std::uint8_t area;
        std::array<std::uint8_t, 32> hash;
        std::vector<Kept> places;
    };
    static std::string sound_id_of_key(const Made& m) { return sound_id_of(m.hash); }
    // Bounded in memory: past this many places, the sounds met again are
    // read back from the database.
    static constexpr std::size_t MAX_KEPT = 4'000'000;
    std::unordered_map<std::int64_t, Made> made_;  // the sounds this import added, with every place
    std::vector<std::string> kept_paths_, kept_names_;
    std::unordered_map<std::string, std::uint32_t> kept_name_ids_;
    std::size_t kept_ = 0;
    bool keeping_ = true;
    std::vector<std::int64_t> grown_;  // of made_, those this batch gave places (some more than once)
    std::vector<std::int64_t> touched_;  // the others the batch changed the places of (some more than once)
    std::uint32_t kept_name(const std::string& name)
    {
        auto [it, added] = kept_name_ids_.try_emplace(name, static_cast<std::uint32_t>(kept_names_.size()));
        if (added) kept_names_.push_back(name);
        return it->second;
    }
    static std::string member_path(const std::string& abs, const std::string& member)
    {
        return member.empty() ? abs : abs + "!/" + member;
    }
    struct Pending {
        std::string abs;
        std::int64_t id;
        struct stat st;
        Contents contents;
        std::vector<std::array<std::uint8_t, 32>> hashes;
    };

    // The file's places replace those of its last import when its batch is
    // written; a file stopped before it is whole is not in the batch.
    void store(const std::string& abs, std::int64_t id, const struct stat& st, Contents g,
               std::vector<std::array<std::uint8_t, 32>> hashes)
    {
        for (std::size_t k = 0; k < g.found.size(); ++k) {
            if (o_.before_entry) o_.before_entry();
            throw_if_terminating();
        }
        if (pending_.empty()) batch_start_ = std::chrono::steady_clock::now();
        pending_entries_ += g.found.size();
        pending_.push_back({abs, id, st, std::move(g), std::move(hashes)});
        taken_.insert(abs);
        // The batch is also bounded in memory.
        if (std::chrono::steady_clock::now() - batch_start_ >= std::chrono::milliseconds(o_.commit_every_ms) ||
            pending_entries_ >= MAX_PENDING_ENTRIES)
            commit_batch();
    }

    void store_places(const std::string& abs, std::int64_t id, const struct stat& st, const Contents& g,
                      const std::vector<std::array<std::uint8_t, 32>>& hashes)
    {
        const std::int64_t held = g.found.empty() ? 0 : 1;
        // Looked up again in the batch's transaction: another program may
        // have imported the file since it was looked at.
        id = st_.file_of.bind(1, abs).step() ? st_.file_of.i64(0) : 0;
        st_.file_of.reset();
        if (id) {
            // Sounds left without a place go below: forget what is known.
            known_.clear();
            st_.keep_old.bind(1, id).run();
            st_.drop_plays.bind(1, id).run();
            st_.drop_places.bind(1, id).run();
            st_.set_file.bind(1, st.st_size).bind(2, mtime_ns(st)).bind(3, held).bind(4, id).run();
        } else {
            st_.add_file.bind(1, abs).bind(2, st.st_size).bind(3, mtime_ns(st)).bind(4, held).run();
            id = sqlite3_last_insert_rowid(h_);
        }
        int new_sounds = 0;
        std::vector<std::int64_t> place_ids(g.found.size(), 0);
        for (std::size_t k = 0; k < g.found.size(); ++k) {
            const FoundEntry& f = g.found[k];
            const MemoryArea& area = MEMORY_AREAS[f.area];
            const auto& hash = hashes[k];
            // A sound met before in this import is not looked up again.
            std::int64_t& sound = known_[hash];
            if (!sound) {
                // Added, or (when the collection has it) looked up: one
                // search of the index for a new sound.
                st_.add_sound.bind(1, static_cast<std::int64_t>(f.area)).bind_blob(2, hash).bind(3, sound_id_of(hash))
                    .bind_blob(4, f.block).run();
                if (sqlite3_changes(h_) == 1) {
                    sound = sqlite3_last_insert_rowid(h_);
                    ++new_sounds;
                    if (keeping_) made_[sound] = Made{static_cast<std::uint8_t>(f.area), hash, {}};
                } else {
                    if (st_.sound_of.bind_blob(1, hash).step()) sound = st_.sound_of.i64(0);
                    st_.sound_of.reset();
                }
            }
            const std::string name = block_name(area, f.block);
            st_.add_place.bind(1, sound).bind(2, id).bind(3, f.member).bind(4, f.index)
                .bind(5, place_number_text(area, f.index)).bind(6, name).run();
            place_ids[k] = sqlite3_last_insert_rowid(h_);
            if (auto it = made_.find(sound); it != made_.end()) {
                std::string path = member_path(abs, f.member);
                if (kept_paths_.empty() || kept_paths_.back() != path) kept_paths_.push_back(std::move(path));
                const auto path_id = static_cast<std::uint32_t>(kept_paths_.size() - 1);
                it->second.places.push_back({path_id, f.index, kept_name(name)});
                grown_.push_back(sound);
                ++kept_;
            } else
                touched_.push_back(sound);
            if (o_.progress && k % 256 == 255) {
                ImportCounts now = counts_;
                now.sounds += static_cast<int>(k + 1);
                o_.progress(now);
            }
        }
        record_plays(g, place_ids);
        // The sounds that lost places here (some of them gone) get their rows
        // made again with the batch's.
        while (st_.gone_ids.step()) {
            const std::int64_t sound = st_.gone_ids.i64(0);
            touched_.push_back(sound);
            // Not kept whole any more: read back.
            made_.erase(sound);
        }
        st_.gone_ids.reset();
        st_.drop_orphans.run();
        st_.clear_gone.run();
        counts_.files_read += g.files_read;
        counts_.sounds += static_cast<int>(g.found.size());
        counts_.new_sounds += new_sounds;
        counts_.no_data += g.no_data;
        counts_.unreadable += g.unreadable;
    }

    // Each user tone a place of the file plays, where the same file (or
    // archive member) holds a tone at that number.
    void record_plays(const Contents& g, const std::vector<std::int64_t>& place_ids)
    {
        std::map<std::pair<std::string_view, int>, std::int64_t> tone_places;
        for (std::size_t k = 0; k < g.found.size(); ++k)
            if (g.found[k].area == 0 && g.found[k].index != EDIT_INDEX)
                tone_places[{g.found[k].member, g.found[k].index}] = place_ids[k];
        if (tone_places.empty()) return;
        for (std::size_t k = 0; k < g.found.size(); ++k) {
            const FoundEntry& f = g.found[k];
            for (const int n : user_tones(MEMORY_AREAS[f.area], f.block)) {
                const auto it = tone_places.find({f.member, n});
                if (it != tone_places.end())
                    st_.add_play.bind(1, place_ids[k]).bind(2, static_cast<std::int64_t>(n)).bind(3, it->second).run();
            }
        }
    }

    std::int64_t data_version()
    {
        st_.data_version.step();
        const std::int64_t v = st_.data_version.i64(0);
        st_.data_version.reset();
        return v;
    }

    struct HashOf {
        std::size_t operator()(const std::array<std::uint8_t, 32>& h) const
        {
            std::size_t v;
            std::memcpy(&v, h.data(), sizeof v);
            return v;
        }
    };
    // The sounds this import has stored or found, by their hash.
    std::unordered_map<std::array<std::uint8_t, 32>, std::int64_t, HashOf> known_;
    std::vector<Pending> pending_;  // read, not yet written
    std::size_t pending_entries_ = 0;
    std::set<std::string> taken_;   // the files of this import, so none is stored twice
    std::set<std::string> submitted_;
    struct Reading {
        std::string abs, shown;
        std::int64_t id;
        std::future<Read> result;
    };
    std::deque<Reading> reading_;  // in the order of the walk
    bool top_ = false;             // the file is a path given, whose result is waited for
    WorkerPool pool_;
    std::int64_t version_ = -1;

    sqlite3* h_;
    Collection::Statements& st_;
    ImportCounts& counts_;
    const ImportOptions& o_;
    std::set<std::pair<dev_t, ino_t>> seen_;
    std::set<std::pair<dev_t, ino_t>> own_;
    std::chrono::steady_clock::time_point batch_start_;
};

}  // namespace

bool Collection::import(const std::vector<std::string>& paths, ImportCounts& counts, const ImportOptions& options)
{
    {
        // Into an empty collection the places go without their indexes,
        // which are built once at the end.
        db::Transaction t(db_);
        db::Stmt empty(db_, "SELECT NOT EXISTS (SELECT 1 FROM files)");
        const bool is_empty = empty.step() && empty.i64(0);
        empty.reset();
        if (is_empty) db::exec(db_, DROP_DEFERRED_INDEXES);
        t.commit();
    }
    const auto make_indexes = [&] {
        db::Transaction t(db_);
        make_deferred_indexes(db_);
        t.commit();
    };
    Importer importer(db_, *st_, counts, options);
    bool any = false;
    try {
        for (const auto& p : paths) any = importer.top(p) || any;
        importer.drain();
    } catch (...) {
        // The files stored whole before the one in progress are kept.
        try {
            importer.commit_batch();
            make_indexes();
        } catch (const CollectionError&) {
        }
        throw;
    }
    importer.commit_batch();
    make_indexes();
    return any;
}
