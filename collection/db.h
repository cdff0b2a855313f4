// The collection's own thin layer over SQLite: prepared statements with
// bound parameters, and a transaction that rolls back unless committed.
// Every failure becomes a CollectionError with SQLite's reason.
#pragma once

#include <sqlite3.h>
#include <unistd.h>

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "collection/collection.h"

namespace db {

// The database's folder cannot be written (its log cannot be made there).
inline bool read_only_folder(sqlite3* h)
{
    const char* file = sqlite3_db_filename(h, "main");
    if (!file || !*file) return false;
    std::string folder(file);
    const auto slash = folder.rfind('/');
    folder = slash == std::string::npos ? "." : slash == 0 ? "/" : folder.substr(0, slash);
    return ::access(folder.c_str(), W_OK) != 0;
}

// The error of the handle's last call, said as what it means for the owner:
// another program holding the collection, a folder that cannot be written,
// a full disk (with SQLite's reason), else doing and the reason.
[[noreturn]] inline void fail_with(sqlite3* h, int rc, std::string_view doing, const std::string& why)
{
    switch (rc & 0xFF) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
        throw CollectionBusy("the collection is busy: another program holds it (" + why + ")");
    case SQLITE_CANTOPEN:
        if (read_only_folder(h)) throw CollectionError("cannot be written: its folder is read-only");
        throw CollectionError(std::string(doing) + ": " + why);
    case SQLITE_READONLY:
        if (read_only_folder(h)) throw CollectionError("cannot be written: its folder is read-only");
        throw CollectionError("cannot be written (" + why + ")");
    case SQLITE_FULL:
        throw CollectionError("cannot be written (" + why + ")");
    default:
        throw CollectionError(std::string(doing) + ": " + why);
    }
}

[[noreturn]] inline void fail(sqlite3* h, std::string_view doing)
{
    fail_with(h, sqlite3_extended_errcode(h), doing, sqlite3_errmsg(h));
}

inline void exec(sqlite3* h, const char* sql)
{
    char* error = nullptr;
    if (sqlite3_exec(h, sql, nullptr, nullptr, &error) != SQLITE_OK) {
        std::string text = error ? error : sqlite3_errmsg(h);
        sqlite3_free(error);
        fail_with(h, sqlite3_extended_errcode(h), "cannot be used", text);
    }
}

class Stmt {
public:
    Stmt(sqlite3* h, std::string_view sql) : h_(h)
    {
        if (sqlite3_prepare_v2(h, sql.data(), static_cast<int>(sql.size()), &s_, nullptr) != SQLITE_OK)
            fail(h, "cannot be used");
    }
    ~Stmt() { sqlite3_finalize(s_); }
    Stmt(const Stmt&) = delete;
    Stmt& operator=(const Stmt&) = delete;

    Stmt& bind(int i, std::int64_t v)
    {
        ready();
        check(sqlite3_bind_int64(s_, i, v));
        return *this;
    }
    Stmt& bind(int i, std::string_view text) { return bind_text(i, text, SQLITE_TRANSIENT); }
    Stmt& bind_blob(int i, std::span<const std::uint8_t> bytes) { return bind_bytes(i, bytes, SQLITE_TRANSIENT); }
    // The same without a copy: the bytes must stay as they are until the
    // statement is reset (by run, or after its last step).
    Stmt& bind_static(int i, std::string_view text) { return bind_text(i, text, SQLITE_STATIC); }
    Stmt& bind_blob_static(int i, std::span<const std::uint8_t> bytes) { return bind_bytes(i, bytes, SQLITE_STATIC); }
    // True while a row is there; false when done.
    bool step()
    {
        const int rc = sqlite3_step(s_);
        if (rc == SQLITE_ROW) return true;
        if (rc == SQLITE_DONE) return false;
        const std::string why = sqlite3_errmsg(h_);
        const int code = sqlite3_extended_errcode(h_);
        sqlite3_reset(s_);
        fail_with(h_, code, "cannot be used", why);
    }
    // Runs a statement that gives no rows, and makes it ready again.
    void run()
    {
        step();
        reset();
    }
    void reset()
    {
        sqlite3_reset(s_);
        sqlite3_clear_bindings(s_);
    }
    std::int64_t i64(int col) const { return sqlite3_column_int64(s_, col); }
    std::string text(int col) const
    {
        const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(s_, col));
        return p ? std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(s_, col))) : std::string();
    }
    // The text without a copy: valid until the next step or reset.
    std::string_view text_view(int col) const
    {
        const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(s_, col));
        return p ? std::string_view(p, static_cast<std::size_t>(sqlite3_column_bytes(s_, col))) : std::string_view();
    }
    std::vector<std::uint8_t> blob(int col) const
    {
        const auto* p = static_cast<const std::uint8_t*>(sqlite3_column_blob(s_, col));
        return p ? std::vector<std::uint8_t>(p, p + sqlite3_column_bytes(s_, col)) : std::vector<std::uint8_t>();
    }

private:
    Stmt& bind_text(int i, std::string_view text, sqlite3_destructor_type copy)
    {
        ready();
        check(sqlite3_bind_text(s_, i, text.data(), static_cast<int>(text.size()), copy));
        return *this;
    }
    Stmt& bind_bytes(int i, std::span<const std::uint8_t> bytes, sqlite3_destructor_type copy)
    {
        ready();
        check(sqlite3_bind_blob(s_, i, bytes.data(), static_cast<int>(bytes.size()), copy));
        return *this;
    }
    // A statement left half-way by an exception is made ready again.
    void ready()
    {
        if (sqlite3_stmt_busy(s_)) sqlite3_reset(s_);
    }
    void check(int rc)
    {
        if (rc != SQLITE_OK) fail(h_, "cannot be used");
    }
    sqlite3* h_;
    sqlite3_stmt* s_ = nullptr;
};

// Rows inserted ROWS at a time by one statement (far less work a row than
// a statement each): "INSERT INTO t(a, b) VALUES", the rows, then the tail
// (an ON CONFLICT clause).  The values of a row are kept as they are
// added; the rows are written, in their order, once ROWS wait, or at flush.
template <int COLUMNS, int ROWS = 32>
class Rows {
public:
    Rows(sqlite3* h, std::string_view head, std::string_view tail)
        : many_(h, sql(head, ROWS, tail)), one_(h, sql(head, 1, tail)), values_(static_cast<std::size_t>(COLUMNS) * ROWS)
    {
    }
    // The values of a row (numbers and texts), in the order of the columns.
    template <class... V>
    void add(const V&... values)
    {
        static_assert(sizeof...(V) == COLUMNS);
        (keep(values), ...);
        if (kept_ == values_.size()) {
            kept_ = 0;
            run(many_, 0, ROWS);
        }
    }
    // Writes the rows waiting (each by a statement of one row).
    void flush()
    {
        const std::size_t rows = kept_ / COLUMNS;
        kept_ = 0;
        for (std::size_t r = 0; r < rows; ++r) run(one_, r, 1);
    }
    // Forgets the rows waiting (their transaction was rolled back).
    void discard() { kept_ = 0; }

private:
    struct Value {
        bool is_text = false;
        std::int64_t number = 0;
        std::string text;
    };
    // Into the places of the rows before: their texts' room is used again.
    void keep(std::int64_t v)
    {
        Value& k = values_[kept_++];
        k.is_text = false;
        k.number = v;
    }
    void keep(std::string_view v)
    {
        Value& k = values_[kept_++];
        k.is_text = true;
        k.text.assign(v);
    }
    // The texts are bound where they are kept, and stay there until the
    // statement has run.
    void run(Stmt& s, std::size_t first_row, int rows)
    {
        for (int i = 0; i < rows * COLUMNS; ++i) {
            const Value& v = values_[first_row * COLUMNS + static_cast<std::size_t>(i)];
            if (v.is_text)
                s.bind_static(i + 1, v.text);
            else
                s.bind(i + 1, v.number);
        }
        s.run();
    }
    static std::string sql(std::string_view head, int rows, std::string_view tail)
    {
        std::string row = "(";
        for (int c = 0; c < COLUMNS; ++c) row += c ? ", ?" : "?";
        row += ")";
        std::string out(head);
        for (int r = 0; r < rows; ++r) out += (r ? ", " : " ") + row;
        out += tail;
        return out;
    }
    Stmt many_, one_;
    std::vector<Value> values_;  // room for ROWS rows
    std::size_t kept_ = 0;       // of them, the values waiting
};

// BEGIN IMMEDIATE (the write lock at once, so a busy database waits for
// its time-out here and not half-way); rolled back unless committed.
class Transaction {
public:
    explicit Transaction(sqlite3* h) : h_(h) { exec(h, "BEGIN IMMEDIATE"); }
    ~Transaction()
    {
        if (!done_) sqlite3_exec(h_, "ROLLBACK", nullptr, nullptr, nullptr);
    }
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    void commit()
    {
        exec(h_, "COMMIT");
        done_ = true;
    }

private:
    sqlite3* h_;
    bool done_ = false;
};

}  // namespace db
