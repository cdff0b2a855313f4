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
#include <new>
#include <system_error>
#include <atomic>
#include <set>
#include <thread>
#include <unordered_map>
#include <unordered_set>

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
        // Fewer when the system has no room for more; none is as out of memory.
        try {
            for (unsigned i = 0; i < n; ++i) threads_.emplace_back([this] { work(); });
        } catch (const std::system_error&) {
            if (threads_.empty()) throw std::bad_alloc();
        }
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

using Hash = std::array<std::uint8_t, 32>;

// The categories the rules give the names read: matched on the threads
// that read the files, each name once in an import, and handed with the
// file that met it first.
class NameCategories {
public:
    using Found = std::vector<std::pair<std::string, std::vector<std::size_t>>>;
    explicit NameCategories(const CategoryRules* rules) : rules_(rules) {}
    // Of the names of these entries, those not met before.
    Found of(const std::vector<FoundEntry>& found)
    {
        Found out;
        if (!rules_) return out;
        for (const FoundEntry& f : found) {
            std::string name = block_name(MEMORY_AREAS[f.area], f.block);
            if (name.empty()) continue;
            {
                std::lock_guard lock(m_);
                if (!met_.insert(name).second) continue;
            }
            std::vector<std::size_t> cats = rules_->matching(name);
            out.emplace_back(std::move(name), std::move(cats));
        }
        return out;
    }

private:
    const CategoryRules* rules_;
    std::mutex m_;
    std::unordered_set<std::string> met_;
};

// Entries of one file handed from the thread that reads it to the one that
// stores them: a few parts at most wait, so the reader waits for the
// writer; a closed queue ends the reader (Abandoned) wherever it waits.
class PartQueue {
public:
    struct Part {
        std::vector<FoundEntry> found;
        std::vector<Hash> hashes;
        NameCategories::Found categories;
    };
    // On the reader: false when closed.
    void push(Part p)
    {
        std::unique_lock lock(m_);
        cv_.wait(lock, [this] { return closed_ || parts_.size() < WAITING_PARTS; });
        if (closed_) throw Abandoned{};
        parts_.push_back(std::move(p));
        cv_.notify_all();
    }
    // On the reader, at its end.
    void finish()
    {
        std::lock_guard lock(m_);
        finished_ = true;
        cv_.notify_all();
    }
    // On the writer: a part, or nothing once the reader has finished or when
    // the deadline passes first.
    enum class Got { part, finished, timeout };
    Got pop(Part& out, std::chrono::steady_clock::time_point deadline)
    {
        std::unique_lock lock(m_);
        if (!cv_.wait_until(lock, deadline, [this] { return finished_ || !parts_.empty(); })) return Got::timeout;
        if (parts_.empty()) return Got::finished;
        out = std::move(parts_.front());
        parts_.pop_front();
        cv_.notify_all();
        return Got::part;
    }
    void close()
    {
        std::lock_guard lock(m_);
        closed_ = true;
        stop_ = true;
        parts_.clear();
        cv_.notify_all();
    }
    const std::atomic<bool>* stop() const { return &stop_; }

private:
    static constexpr std::size_t WAITING_PARTS = 2;
    std::mutex m_;
    std::condition_variable cv_;
    std::deque<Part> parts_;
    bool finished_ = false;
    bool closed_ = false;
    std::atomic<bool> stop_{false};
};

std::int64_t mtime_ns(const struct stat& st)
{
    return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
}

class Importer {
public:
    // indexes_deferred: the collection was empty, and its deferred indexes
    // are made at the end (or once the places must be read back).
    Importer(sqlite3* h, Collection::Statements& st, ImportCounts& counts, const ImportOptions& o, bool indexes_deferred)
        : indexes_deferred_(indexes_deferred), categories_(st.summary.rules()), h_(h), st_(st), counts_(counts), o_(o)
    {
        // The names' ids known from an import before: stale when another
        // program has written since.
        if (const std::int64_t version = st_.data_version(); version != st_.seen_version) {
            st_.summary.forget_known();
            st_.seen_version = version;
        }
        // The collection's own files are not among the owner's.
        struct stat dst {};
        if (const char* db = sqlite3_db_filename(h, "main"); db && ::stat(db, &dst) == 0) {
            for (const char* end : {"", "-wal", "-shm", "-journal"}) {
                struct stat x {};
                if (::stat((std::string(db) + end).c_str(), &x) == 0) own_.insert({x.st_dev, x.st_ino});
            }
        }
    }

    ~Importer() { reading_.clear(); }  // before the workers are joined
    Importer(const Importer&) = delete;
    Importer& operator=(const Importer&) = delete;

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
        if (st_.file_of.bind(1, abs).step()) {
            const bool same = st_.file_of.i64(1) == static_cast<std::int64_t>(st.st_size) && st_.file_of.i64(2) == mtime_ns(st);
            st_.file_of.reset();
            if (same) {
                if (o_.skipped) o_.skipped(shown, "unchanged since its last import");
                ++counts_.unchanged;
                if (o_.progress) o_.progress(counts_);
                return true;
            }
        }
        st_.file_of.reset();
        // Read and decoded by a worker while the ones before it are stored;
        // what it held is stored, and said, in the order of the walk.
        submitted_.insert(abs);
        auto queue = std::make_shared<PartQueue>();
        const ReadLimits limits = o_.limits;
        NameCategories* cats = &categories_;
        reading_.emplace_back(abs, shown, st, queue,
                              pool_.submit([abs, queue, limits, cats] { return read_file(abs, *queue, limits, *cats); }));
        if (wait) return drain();
        if (reading_.size() >= READ_AHEAD) finish_oldest();
        return true;
    }

    struct Read {
        bool ok = false;
        int error = 0;  // errno, when not ok
        struct stat st {};
        Contents contents;
        std::vector<Hash> hashes;  // of contents.found
        NameCategories::Found categories;  // of names in contents.found
    };

    static std::vector<Hash> hashes_of(const std::vector<FoundEntry>& found)
    {
        std::vector<Hash> out;
        out.reserve(found.size());
        for (const FoundEntry& f : found) out.push_back(sound_hash(MEMORY_AREAS[f.area], f.block));
        return out;
    }

    // Touches no database: runs on a worker.  The entries of a large
    // archive go through the queue as they are decoded, the rest in the result.
    static Read read_file(const std::string& abs, PartQueue& queue, ReadLimits limits, NameCategories& cats)
    {
        struct Finish {
            PartQueue& q;
            ~Finish() { q.finish(); }
        } finish{queue};
        Read r;
        // Not blocking: a file that turned into a FIFO since it was looked at
        // still cannot hold the import.
        const int fd = ::open(abs.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            r.error = errno;
            return r;
        }
        Contents& g = r.contents;
        g.limits = limits;
        g.stop = queue.stop();
        g.part = [&queue, &cats](std::vector<FoundEntry>& found) {
            PartQueue::Part p;
            p.found = std::move(found);
            p.hashes = hashes_of(p.found);
            p.categories = cats.of(p.found);
            queue.push(std::move(p));
        };
        bool ok = ::fstat(fd, &r.st) == 0 && S_ISREG(r.st.st_mode);
        if (ok && static_cast<std::uint64_t>(r.st.st_size) <= limits.member) {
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
                if (bytes.size() + static_cast<std::size_t>(n) > limits.member) break;  // grew while read
                bytes.insert(bytes.end(), chunk.begin(), chunk.begin() + n);
            }
            if (ok) read_contents(bytes, g);
        } else if (ok) {
            // Too large for memory: an archive is read as it streams by.
            if (!streamed_archive_contents(fd, g, static_cast<std::uint64_t>(r.st.st_size))) {
                ++g.no_data;
                g.notes.emplace_back("", "is larger than any file of this instrument");
            }
        }
        r.error = errno;
        ::close(fd);
        r.ok = ok;
        if (ok) {
            r.hashes = hashes_of(g.found);
            r.categories = cats.of(g.found);
        }
        return r;
    }

    // When the waiting batch is due to be written, and the signal checked.
    std::chrono::steady_clock::time_point next_look() const
    {
        const auto soon = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
        if (pending_.empty()) return soon;
        return std::min(soon, batch_start_ + std::chrono::milliseconds(o_.commit_every_ms));
    }
    void commit_if_due()
    {
        if (!pending_.empty() && std::chrono::steady_clock::now() - batch_start_ >= std::chrono::milliseconds(o_.commit_every_ms))
            commit_batch();
    }

    // Stores (or says it cannot read) the oldest file being read; false when it could not be read.
    bool finish_oldest()
    {
        Reading x = std::move(reading_.front());
        reading_.pop_front();
        // The parts of a large archive as they come; a slow file or archive
        // does not hold back the batch read before it.
        int parts = 0;
        for (;;) {
            PartQueue::Part part;
            const auto got = x.queue->pop(part, next_look());
            if (got == PartQueue::Got::finished) break;
            if (got == PartQueue::Got::timeout) {
                throw_if_terminating();
                commit_if_due();
                continue;
            }
            learn(part.categories);
            Contents piece;
            piece.found = std::move(part.found);
            store({x.abs, x.st, std::move(piece), std::move(part.hashes), parts == 0, false});
            ++parts;
        }
        Read r = x.result.get();
        if (!r.ok) {
            count_unreadable(x.shown, std::strerror(r.error));
            return false;
        }
        learn(r.categories);
        const auto unreadable_members = r.contents.unreadable_members;
        const auto notes = r.contents.notes;
        const auto no_data_members = std::move(r.contents.no_data_members);
        store({x.abs, r.st, std::move(r.contents), std::move(r.hashes), parts == 0, true});
        const auto path_of = [&](const std::string& member) { return member.empty() ? x.shown : x.abs + "!/" + member; };
        for (const auto& [member, why] : unreadable_members)
            if (o_.cannot_read) o_.cannot_read(path_of(member), why);
        for (const auto& [member, what] : notes)
            if (o_.note) o_.note(path_of(member), what);
        if (o_.skipped)
            for (const auto& member : no_data_members) o_.skipped(path_of(member), "holds no D-10 data");
        return true;
    }

    void learn(NameCategories::Found& found)
    {
        for (auto& [name, cats] : found) st_.summary.learn(std::move(name), std::move(cats));
    }

public:
    // Finishes every file being read; false when the last could not be read.
    bool drain()
    {
        bool ok = true;
        while (!reading_.empty()) ok = finish_oldest();
        return ok;
    }

    // Writes the files read since the last batch, as one transaction, and
    // makes them durable and visible to other programs.  Nothing stops it
    // half-way but a failure of the database, which leaves it as it was
    // before the batch.  The write lock is held only here.
    void commit_batch()
    {
        if (pending_.empty()) return;
        std::vector<Pending> files = std::move(pending_);
        pending_.clear();
        pending_entries_ = 0;
        db::Transaction t(h_);
        // Another program's commit since the last batch may have removed
        // sounds this import knows.
        const std::int64_t version = st_.data_version();
        if (version != st_.seen_version) {
            known_.clear();
            made_.clear();
            st_.summary.forget_known();
        }
        st_.seen_version = version;
        st_.summary.discard();  // of a batch that failed
        st_.add_place.discard();
        grown_.clear();
        touched_.clear();
        const auto sounds = add_sounds(files);
        for (std::size_t i = 0; i < files.size(); ++i) {
            const Pending& p = files[i];
            store_places(p, sounds[i]);
            if (o_.progress) o_.progress(counts_);
        }
        // The summary rows: of the sounds this import keeps the shape of,
        // from it; of the others from their places in the database.
        std::sort(grown_.begin(), grown_.end());
        grown_.erase(std::unique(grown_.begin(), grown_.end()), grown_.end());
        for (const auto& [sound, m] : grown_) st_.summary.write(sound, m->area, sound_id_of(m->hash), shape_of(*m), !m->old);
        std::sort(touched_.begin(), touched_.end());
        touched_.erase(std::unique(touched_.begin(), touched_.end()), touched_.end());
        for (std::int64_t sound : touched_)
            if (!made_.count(sound)) {
                reading_back();
                st_.summary.refresh(sound);
            }
        st_.summary.flush();
        grown_.clear();
        touched_.clear();
        if (made_.size() > MAX_KEPT) {
            // From now on sounds met again are read back through their places' index.
            reading_back();
            made_.clear();
            for (auto& [hash, known] : known_) known.made = nullptr;
            kept_paths_.clear();
            kept_path_ids_.clear();
            keeping_ = false;
        }
        t.commit();
        counts_.files_kept = counts_.files_read;
    }


private:
    // Where a place stands in path order, kept small.
    struct Kept {
        std::uint32_t path;  // in kept_paths_
        std::int32_t index;
    };
    bool before(const Kept& a, const Kept& b) const
    {
        if (a.path != b.path) return kept_paths_[a.path] < kept_paths_[b.path];
        return static_cast<unsigned>(a.index) < static_cast<unsigned>(b.index);
    }
    // Of a sound, what its summary rows are made of, kept as its places
    // come: its count of places, its first place in path order, each of
    // its names with its count and the first place that has it.
    struct Made {
        std::uint8_t area;
        std::array<std::uint8_t, 32> hash;
        bool old = false;  // in the collection before: it may have tags and marks
        std::int64_t places = 0;
        Kept first{};
        struct Name {
            std::string name;  // short: kept in the string itself
            std::int64_t count;
            Kept first;
        };
        std::vector<Name> names;
    };
    // A sound met in this import: its id, and what is kept of it (while it is kept).
    struct Known {
        std::int64_t sound = 0;
        Made* made = nullptr;
    };
    void add_to(Made& m, const Kept& at, const std::string& name)
    {
        if (m.places == 0 || before(at, m.first)) m.first = at;
        ++m.places;
        for (auto& n : m.names)
            if (n.name == name) {
                ++n.count;
                if (before(at, n.first)) n.first = at;
                return;
            }
        m.names.push_back({name, 1, at});
    }
    SoundShape shape_of(const Made& m) const
    {
        std::vector<const Made::Name*> order;
        for (const auto& n : m.names) order.push_back(&n);
        // Most often first; on a tie, the one met first in path order.
        std::sort(order.begin(), order.end(), [&](const Made::Name* a, const Made::Name* b) {
            if (a->count != b->count) return a->count > b->count;
            return before(a->first, b->first);
        });
        SoundShape shape;
        for (const Made::Name* n : order) shape.names.push_back(n->name);
        shape.places = m.places;
        shape.first_path = kept_paths_[m.first.path];
        shape.first_index = m.first.index;
        shape.first_number = place_number_text(MEMORY_AREAS[m.area], m.first.index);
        return shape;
    }
    std::uint32_t kept_path(const std::string& path)
    {
        // Most places follow the one before in the same file.
        if (!kept_paths_.empty() && kept_paths_.back() == path) return static_cast<std::uint32_t>(kept_paths_.size() - 1);
        auto [it, added] = kept_path_ids_.try_emplace(path, static_cast<std::uint32_t>(kept_paths_.size()));
        if (added) kept_paths_.push_back(path);
        return it->second;
    }
    // A sound of the collection met here: its shape from every place it
    // has now (this batch's too).
    Made& made_from_places(std::int64_t sound, std::uint8_t area, const Hash& hash)
    {
        reading_back();
        Made m{area, hash, true, 0, {}, {}};
        st_.places_of.bind(1, sound);
        while (st_.places_of.step()) {
            const std::string member = st_.places_of.text(1);
            const Kept at{kept_path(member_path(st_.places_of.text(0), member)), static_cast<std::int32_t>(st_.places_of.i64(2))};
            add_to(m, at, st_.places_of.text(3));
        }
        st_.places_of.reset();
        return made_[sound] = std::move(m);
    }
    // A sound's places are about to be read from the database: through
    // their index, made now if it was left for the end.
    void reading_back()
    {
        if (!indexes_deferred_) return;
        make_deferred_indexes(h_);
        indexes_deferred_ = false;
    }
    // Bounded in memory: past this many sounds, those met again are read
    // back from the database.
    static constexpr std::size_t MAX_KEPT = 500'000;
    // The sounds this import met, with the shape of their places (its
    // elements stay where they are: the sounds known by their hash point to them).
    std::unordered_map<std::int64_t, Made> made_;
    std::vector<std::string> kept_paths_;
    std::unordered_map<std::string, std::uint32_t> kept_path_ids_;
    bool keeping_ = true;
    // Of made_, those this batch gave places (some more than once).
    std::vector<std::pair<std::int64_t, Made*>> grown_;
    std::vector<std::int64_t> touched_;  // the others the batch changed the places of (some more than once)
    static std::string member_path(const std::string& abs, const std::string& member)
    {
        return member.empty() ? abs : abs + "!/" + member;
    }
    // One file, or a part of an archive's entries: first replaces the
    // places of the file's last import, last holds the file's counts.  An
    // archive stored in parts is read again whole at the next import until
    // its last part is stored.
    struct Pending {
        std::string abs;
        struct stat st;
        Contents contents;
        std::vector<Hash> hashes;
        bool first;
        bool last;
    };

    // A file stopped before it is whole is not in the batch (but the parts
    // of an archive before it are).
    void store(Pending p)
    {
        for (std::size_t k = 0; k < p.contents.found.size(); ++k) {
            if (o_.before_entry) o_.before_entry();
            throw_if_terminating();
        }
        if (pending_.empty()) batch_start_ = std::chrono::steady_clock::now();
        pending_entries_ += p.contents.found.size();
        if (p.last) taken_.insert(p.abs);
        pending_.push_back(std::move(p));
        // The batch is also bounded in memory.
        if (std::chrono::steady_clock::now() - batch_start_ >= std::chrono::milliseconds(o_.commit_every_ms) ||
            pending_entries_ >= MAX_PENDING_ENTRIES)
            commit_batch();
    }

    // The sounds of the batch this import has not met, added (or found) in
    // the order of their hashes: the index of the hashes is then written a
    // page after the other, not at random.
    // Of each entry of each file, its sound as known_ holds it (valid
    // while known_ has not been forgotten since).
    std::vector<std::vector<Known*>> add_sounds(const std::vector<Pending>& files)
    {
        struct Fresh {
            const Hash* hash;
            const FoundEntry* entry;
            Known* known;  // in known_ (whose elements stay where they are)
        };
        std::vector<Fresh> fresh;
        std::vector<std::vector<Known*>> out(files.size());
        for (std::size_t i = 0; i < files.size(); ++i) {
            const Pending& p = files[i];
            out[i].reserve(p.contents.found.size());
            for (std::size_t k = 0; k < p.contents.found.size(); ++k) {
                const auto [it, added] = known_.try_emplace(p.hashes[k]);
                if (added) fresh.push_back({&p.hashes[k], &p.contents.found[k], &it->second});
                out[i].push_back(&it->second);
            }
        }
        std::sort(fresh.begin(), fresh.end(), [](const Fresh& a, const Fresh& b) { return *a.hash < *b.hash; });
        for (const Fresh& f : fresh) add_sound(*f.known, *f.hash, *f.entry);
        known_forgotten_ = false;
        return out;
    }
    // The sound of the entry, added when the collection does not have it.
    void add_sound(Known& known, const Hash& hash, const FoundEntry& f)
    {
        st_.add_sound.bind(1, static_cast<std::int64_t>(f.area)).bind_blob_static(2, hash).bind(3, sound_id_of(hash))
            .bind_blob_static(4, f.block).run();
        if (sqlite3_changes(h_) == 1) {
            known.sound = sqlite3_last_insert_rowid(h_);
            ++counts_.new_sounds;
            if (keeping_) {
                Made& m = made_[known.sound];
                m = Made{static_cast<std::uint8_t>(f.area), hash, false, 0, {}, {}};
                known.made = &m;
            }
            return;
        }
        if (st_.sound_of.bind_blob(1, hash).step()) known.sound = st_.sound_of.i64(0);
        st_.sound_of.reset();
        // Known again after what was known was forgotten.
        const auto it = made_.find(known.sound);
        known.made = it == made_.end() ? nullptr : &it->second;
    }

    // sounds: of each entry, as add_sounds found them (used while known_
    // has not been forgotten since).
    void store_places(const Pending& p, const std::vector<Known*>& sounds)
    {
        const Contents& g = p.contents;
        const struct stat& st = p.st;
        // Whole: its size and time say so; in part: read again next time.
        const std::int64_t mtime = p.last ? mtime_ns(st) : -1;
        const std::int64_t held = g.found.empty() && p.first ? 0 : 1;
        // Looked up again in the batch's transaction: another program may
        // have imported the file since it was looked at.
        std::int64_t id = st_.file_of.bind(1, p.abs).step() ? st_.file_of.i64(0) : 0;
        st_.file_of.reset();
        if (id && p.first) {
            // Sounds left without a place go below: forget what is known.
            known_.clear();
            known_forgotten_ = true;
            st_.keep_old.bind(1, id).run();
            st_.drop_plays.bind(1, id).run();
            st_.drop_places.bind(1, id).run();
        }
        if (id)
            st_.set_file.bind(1, st.st_size).bind(2, mtime).bind(3, held).bind(4, id).run();
        else {
            st_.add_file.bind(1, p.abs).bind(2, st.st_size).bind(3, mtime).bind(4, held).run();
            id = sqlite3_last_insert_rowid(h_);
        }
        std::vector<std::int64_t> place_ids(g.found.size(), 0);
        std::int64_t path_id = -1;
        std::string path_member;
        for (std::size_t k = 0; k < g.found.size(); ++k) {
            const FoundEntry& f = g.found[k];
            const MemoryArea& area = MEMORY_AREAS[f.area];
            const auto& hash = p.hashes[k];
            // A sound met before in this import is not looked up again (those
            // of the batch were, unless what is known was forgotten since).
            Known* known = known_forgotten_ ? nullptr : sounds[k];
            if (!known) {
                known = &known_[hash];
                if (!known->sound) add_sound(*known, hash, f);
            }
            const std::int64_t sound = known->sound;
            const std::string name = block_name(area, f.block);
            st_.add_place.add(sound, id, f.member, f.index, place_number_text(area, f.index), name);
            if (known->made) {
                // The path's number once for each run of places of one member.
                if (path_id < 0 || f.member != path_member) {
                    path_member = f.member;
                    path_id = kept_path(member_path(p.abs, f.member));
                }
                add_to(*known->made, {static_cast<std::uint32_t>(path_id), f.index}, name);
                grown_.emplace_back(sound, known->made);
            } else if (keeping_) {
                st_.add_place.flush();  // its places read back with this one
                known->made = &made_from_places(sound, static_cast<std::uint8_t>(f.area), hash);
                grown_.emplace_back(sound, known->made);
            } else
                touched_.push_back(sound);
            if (o_.progress && k % 256 == 255) {
                ImportCounts now = counts_;
                now.sounds += static_cast<int>(k + 1);
                o_.progress(now);
            }
        }
        // The places written, before their ids are used and before the
        // sounds left without one are looked for.
        st_.add_place.flush();
        if (!g.found.empty()) {
            const std::int64_t last = sqlite3_last_insert_rowid(h_);
            for (std::size_t k = 0; k < place_ids.size(); ++k)
                place_ids[k] = last - static_cast<std::int64_t>(place_ids.size() - 1 - k);
        }
        record_plays(g, place_ids);
        // The sounds that lost places here (some of them gone) get their rows
        // made again with the batch's.
        std::unordered_set<std::int64_t> unkept;
        while (st_.gone_ids.step()) {
            const std::int64_t sound = st_.gone_ids.i64(0);
            touched_.push_back(sound);
            // Not kept whole any more: read back.
            if (made_.erase(sound)) unkept.insert(sound);
        }
        st_.gone_ids.reset();
        if (!unkept.empty()) {
            // Nothing points to what is not kept any more.
            std::erase_if(grown_, [&](const auto& grown) { return unkept.count(grown.first) > 0; });
            known_.clear();
        }
        st_.drop_orphans.run();
        st_.clear_gone.run();
        counts_.sounds += static_cast<int>(g.found.size());
        if (!p.last) return;
        counts_.files_read += g.files_read;
        counts_.no_data += g.no_data;
        counts_.unreadable += g.unreadable;
        counts_.system_areas += g.system_areas;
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

    struct HashOf {
        std::size_t operator()(const std::array<std::uint8_t, 32>& h) const
        {
            std::size_t v;
            std::memcpy(&v, h.data(), sizeof v);
            return v;
        }
    };
    // The sounds this import has stored or found, by their hash.
    std::unordered_map<std::array<std::uint8_t, 32>, Known, HashOf> known_;
    bool known_forgotten_ = false;  // cleared since the batch's sounds were found
    std::vector<Pending> pending_;  // read, not yet written
    std::size_t pending_entries_ = 0;
    std::set<std::string> taken_;   // the files of this import, so none is stored twice
    std::set<std::string> submitted_;
    struct Reading {
        std::string abs, shown;
        struct stat st;
        std::shared_ptr<PartQueue> queue;
        std::future<Read> result;
        Reading(std::string a, std::string s, const struct stat& t, std::shared_ptr<PartQueue> q, std::future<Read> r)
            : abs(std::move(a)), shown(std::move(s)), st(t), queue(std::move(q)), result(std::move(r))
        {
        }
        Reading(Reading&&) = default;
        Reading& operator=(Reading&&) = default;
        // A file left unfinished (a stopped import) ends its reader, which
        // may be waiting to hand on a part.
        ~Reading()
        {
            if (queue) queue->close();
        }
    };
    std::deque<Reading> reading_;  // in the order of the walk
    bool top_ = false;             // the file is a path given, whose result is waited for
    bool indexes_deferred_;
    NameCategories categories_;  // used by the workers: made before them, gone after
    WorkerPool pool_;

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
    bool is_empty = false;
    {
        // Into an empty collection the places go without their indexes,
        // which are built once at the end.
        db::Transaction t(db_);
        db::Stmt empty(db_, "SELECT NOT EXISTS (SELECT 1 FROM files)");
        is_empty = empty.step() && empty.i64(0);
        empty.reset();
        if (is_empty) db::exec(db_, DROP_DEFERRED_INDEXES);
        t.commit();
    }
    const auto make_indexes = [&] {
        // Built by sorting: parts of 1 MiB sorted on a few threads at once,
        // then merged, with less memory for pages than an import keeps.
        db::exec(db_, "PRAGMA cache_size=-1024");
        db::Transaction t(db_);
        make_deferred_indexes(db_);
        t.commit();
        db::exec(db_, "PRAGMA cache_size=-65536");
    };
    bool any = false;
    auto importer = std::make_unique<Importer>(db_, *st_, counts, options, is_empty);
    try {
        for (const auto& p : paths) any = importer->top(p) || any;
        importer->drain();
    } catch (...) {
        // The files stored whole before the one in progress are kept.
        try {
            importer->commit_batch();
            importer.reset();
            make_indexes();
        } catch (const CollectionError&) {
        }
        throw;
    }
    importer->commit_batch();
    importer.reset();  // what it kept of the sounds, gone before the indexes are sorted
    make_indexes();
    return any;
}
