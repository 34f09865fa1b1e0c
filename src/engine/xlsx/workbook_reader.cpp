/*
 * Reads an xlsx package into one record per worksheet. The zip is opened, the workbook part is
 * found through the package relationships (falling back to xl/workbook.xml), and the workbook, its
 * relationships, its styles and its shared strings are parsed by small SAX-style handlers. One job
 * is planned per worksheet relationship, and the jobs are read on the worker pool when there are
 * several of them. Large shared strings are read on a thread of their own, and StringsGate holds
 * back each sheet's cells until they are complete. Errors come in a fixed order: the shared
 * strings' error, then the planning error, then the first failing sheet in workbook order.
 */
#include "workbook_reader.hpp"

#include <condition_variable>
#include <cstring>
#include <exception>
#include <map>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "number_format.hpp"
#include "pool.hpp"
#include "sheet_reader.hpp"
#include "xml_reader.hpp"
#include "zip_reader.hpp"

namespace brindel::xlsx {

namespace {

// The small parts (relationships, workbook, styles) are read whole.
constexpr uint64_t kMaxSmallPart = uint64_t{64} << 20;

// Only the exact texts "1" and "true" count; null, "0", "false", "True" and anything else give
// false.
bool truthy(const char* v) { return v && (std::strcmp(v, "1") == 0 || std::strcmp(v, "true") == 0); }

// Gives 0 for a null attribute, an empty one, or one with trailing characters ("12px" gives 0); a
// value out of range comes back clamped by strtoll.
int64_t int_attr(const char* v) {
    if (!v) return 0;
    char* end = nullptr;
    long long x = std::strtoll(v, &end, 10);
    return end && *end == 0 ? x : 0;
}

// Reads a part whole and gives it to handler h.
template <class H>
Result<Unit> parse_small(const ZipReader& zip, const ZipEntry& e, H& h) {
    Result<std::string> bytes = zip.read_all(e, kMaxSmallPart);
    if (!bytes) return bytes.error();
    // The reader lives only for this call, so the handler's reader pointer must not be used after
    // parse_small returns.
    XmlReader reader(e.name, h);
    // Set before feeding so that a handler's fail() calls reach this reader in the middle of the
    // parse.
    h.reader = &reader;
    if (!reader.feed(bytes.value().data(), bytes.value().size()) || !reader.finish())
        return reader.error();
    return Unit{};
}

struct Relationship {
    std::string type, target;
    bool external = false;
};

// Keeps each Relationship element directly under the root, keyed by Id; std::map orders the ids as
// strings, and emplace keeps the first of two duplicate ids.
struct RelsHandler final : XmlHandler {
    XmlReader* reader = nullptr;
    std::map<std::string, Relationship> rels;
    void start(std::string_view name, const char** attrs, int depth) override {
        if (depth != 2 || name != "Relationship") return;
        const char* id = attribute(attrs, "Id");
        const char* type = attribute(attrs, "Type");
        const char* target = attribute(attrs, "Target");
        if (!id || !target) return reader->fail("a relationship without Id or Target");
        Relationship r;
        // A missing Type becomes empty, which matches no suffix that type_is is given.
        r.type = type ? type : "";
        r.target = target;
        const char* mode = attribute(attrs, "TargetMode");
        r.external = mode && std::strcmp(mode, "External") == 0;
        rels.emplace(id, std::move(r));
    }
    void end(std::string_view, int) override {}
    void text(const char*, size_t) override {}
};

struct SheetEntry {
    std::string name, state, rel_id;
};

struct WorkbookHandler final : XmlHandler {
    XmlReader* reader = nullptr;
    std::vector<SheetEntry> sheets;
    bool date1904 = false;
    bool in_sheets = false;
    void start(std::string_view name, const char** attrs, int depth) override {
        if (depth == 2) {
            // Every child of the root resets the flag, so it is true only between <sheets> and its
            // end.
            in_sheets = name == "sheets";
            if (name == "workbookPr") date1904 = truthy(attribute(attrs, "date1904"));
            return;
        }
        if (!in_sheets || depth != 3 || name != "sheet") return;
        SheetEntry s;
        const char* n = attribute(attrs, "name");
        const char* st = attribute(attrs, "state");
        if (!n) return reader->fail("a sheet without a name");
        s.name = n;
        // The rel_id stays empty when no prefixed "id" attribute exists; when several exist, the
        // last one wins.
        s.state = st ? st : "visible";
        // The relationship id is the attribute "id" of the relationships
        // namespace, written with a prefix.
        for (const char** a = attrs; *a; a += 2)
            if (std::strchr(*a, ':') && local_name(*a) == "id") s.rel_id = a[1];
        sheets.push_back(std::move(s));
    }
    void end(std::string_view, int depth) override {
        if (depth == 2) in_sheets = false;
    }
    void text(const char*, size_t) override {}
};

// The raw fields of one cellXfs entry, together with flags telling whether its alignment or
// protection differs from the defaults.
struct RawFormat {
    int64_t num_fmt = 0, font = 0, fill = 0, border = 0, xf = 0;
    bool pivot = false, quote = false, alignment = false, protection = false;
};

struct StylesHandler final : XmlHandler {
    XmlReader* reader = nullptr;
    std::map<int64_t, std::string> custom;
    std::vector<RawFormat> xfs;
    bool in_fmts = false, in_xfs = false, in_xf = false;

    // True when any attribute differs from its default; horizontal="general" counts as set,
    // because only "none" is excepted.
    static bool alignment_set(const char** attrs) {
        for (const char** a = attrs; *a; a += 2) {
            std::string_view n = local_name(*a), v = a[1];
            if (n == "horizontal" || n == "vertical") {
                if (v != "none") return true;
            } else if (n == "textRotation" || n == "indent" || n == "relativeIndent" ||
                       n == "readingOrder" || n == "wrapText" || n == "shrinkToFit" ||
                       n == "justifyLastLine") {
                if (v != "0" && v != "false") return true;
            }
        }
        return false;
    }

    void start(std::string_view name, const char** attrs, int depth) override {
        if (depth == 2) {
            in_fmts = name == "numFmts";
            in_xfs = name == "cellXfs";
            return;
        }
        if (in_fmts && depth == 3 && name == "numFmt") {
            const char* id = attribute(attrs, "numFmtId");
            const char* code = attribute(attrs, "formatCode");
            // A repeated numFmtId overwrites the earlier code; an id that does not parse lands on
            // key 0.
            if (id && code) custom[int_attr(id)] = code;
        } else if (in_xfs && depth == 3 && name == "xf") {
            RawFormat f;
            f.num_fmt = int_attr(attribute(attrs, "numFmtId"));
            f.font = int_attr(attribute(attrs, "fontId"));
            f.fill = int_attr(attribute(attrs, "fillId"));
            f.border = int_attr(attribute(attrs, "borderId"));
            f.xf = int_attr(attribute(attrs, "xfId"));
            f.pivot = truthy(attribute(attrs, "pivotButton"));
            f.quote = truthy(attribute(attrs, "quotePrefix"));
            xfs.push_back(f);
            in_xf = true;
        } else if (in_xf && depth == 4 && !xfs.empty()) {
            if (name == "alignment") xfs.back().alignment = alignment_set(attrs);
            if (name == "protection") {
                const char* locked = attribute(attrs, "locked");
                // Set when locked is present and not true (locked="0" sets it, an absent locked
                // does not), or when hidden is true.
                xfs.back().protection = (locked && !truthy(locked)) || truthy(attribute(attrs, "hidden"));
            }
        }
    }
    // Leaving an xf stops child capture, and leaving a list at depth 2 stops collecting formats or
    // xfs.
    void end(std::string_view, int depth) override {
        if (depth == 3) in_xf = false;
        if (depth == 2) in_fmts = in_xfs = false;
    }
    void text(const char*, size_t) override {}

    Styles result() const {
        Styles s;
        // At least one format exists, so style index 0 is always valid; with no xfs it is a
        // default CellFormat.
        size_t n = xfs.empty() ? 1 : xfs.size();
        s.formats.resize(n);
        s.ids.resize(n);
        for (size_t i = 0; i < xfs.size(); ++i) {
            const RawFormat& f = xfs[i];
            std::string_view code;
            int64_t num_fmt = f.num_fmt;
            auto it = custom.find(f.num_fmt);
            // A custom code equal to a built-in one takes that built-in id, and any other custom
            // code takes 164, which is nonzero and so marks the cell styled.
            if (it != custom.end()) {
                code = it->second;
                int builtin = builtin_format_id(code);
                num_fmt = builtin >= 0 ? builtin : 164;
            } else if (f.num_fmt >= 0 && f.num_fmt <= 0xFFFFFFFFLL) {
                code = builtin_format_code(static_cast<uint32_t>(f.num_fmt));
            }
            CellFormat& c = s.formats[i];
            c.date = is_date_format(code);
            c.elapsed = is_elapsed_format(code);
            c.styled = num_fmt != 0 || f.font != 0 || f.fill != 0 || f.border != 0 || f.xf != 0 ||
                       f.pivot || f.quote || f.alignment || f.protection;
        }
        // Style ids are the decimal index of each format: "0", "1", and so on.
        for (size_t i = 0; i < n; ++i) s.ids[i] = std::to_string(i);
        return s;
    }
};

// Appends the text of each <t> directly under <si>, or under a run <r>, to the shared byte buffer;
// begin marks where the current string starts. A <t> under any other depth-3 element, such as a
// phonetic run, is skipped, because in_run is set only by <r>.
struct StringsHandler final : XmlHandler {
    XmlReader* reader = nullptr;
    SharedStringList& out;
    bool in_si = false, in_run = false, capture = false;
    size_t begin = 0;
    explicit StringsHandler(SharedStringList& o) : out(o) {}

    void start(std::string_view name, const char** attrs, int depth) override {
        (void)attrs;
        if (depth == 2 && name == "si") {
            in_si = true;
            begin = out.bytes().size();
        } else if (in_si) {
            if (depth == 3 && name == "r") in_run = true;
            // Worked out again at each start inside <si>, and cleared by every end, so only text
            // directly inside a captured <t> is appended.
            capture = name == "t" && (depth == 3 || (depth == 4 && in_run));
        }
    }
    void end(std::string_view, int depth) override {
        capture = false;
        if (depth == 3) in_run = false;
        if (depth == 2 && in_si) {
            in_si = false;
            // "_x005F_" stands for an underscore; the reading keeps the "_"
            // of it and drops the rest, as the reference reading does.
            std::string& b = out.bytes();
            // The search starts at begin, so earlier strings are untouched; the loop compacts in
            // place, dropping each "x005F_", so "a_x005F_b" becomes "a_b".
            size_t at = b.find("x005F_", begin);
            if (at != std::string::npos) {
                size_t w = at;
                for (size_t r = at; r < b.size();) {
                    if (b.compare(r, 6, "x005F_") == 0) {
                        r += 6;
                        continue;
                    }
                    b[w++] = b[r++];
                }
                b.resize(w);
            }
            // Ends the string at the current buffer size, after the compaction, so its length
            // counts the shortened bytes.
            out.close_string();
        }
    }
    void text(const char* s, size_t n) override {
        if (capture) out.bytes().append(s, n);
    }
};

// "xl/workbook.xml" gives "xl/"; a name with no slash gives "".
std::string folder_of(std::string_view part) {
    size_t slash = part.rfind('/');
    return slash == std::string_view::npos ? std::string() : std::string(part.substr(0, slash + 1));
}

// "xl/workbook.xml" gives "xl/_rels/workbook.xml.rels"; "a.xml" gives "_rels/a.xml.rels".
std::string rels_of(std::string_view part) {
    size_t slash = part.rfind('/');
    std::string_view dir = slash == std::string_view::npos ? std::string_view() : part.substr(0, slash + 1);
    std::string_view base = slash == std::string_view::npos ? part : part.substr(slash + 1);
    return std::string(dir) + "_rels/" + std::string(base) + ".rels";
}

bool type_is(const std::string& type, std::string_view suffix) {
    return type.size() >= suffix.size() &&
           type.compare(type.size() - suffix.size(), suffix.size(), suffix) == 0;
}

}  // namespace

// A leading "/" resolves from the package root; any other target resolves against the folder of
// base_part. "." and empty segments drop out, and ".." pops one segment. For example, base
// "xl/workbook.xml" with target "../docProps/a.xml" becomes "xl/../docProps/a.xml", which resolves
// to "docProps/a.xml".
Result<std::string> resolve_target(std::string_view base_part, std::string_view target) {
    std::string path = target.starts_with('/') ? std::string(target.substr(1))
                                               : folder_of(base_part) + std::string(target);
    std::vector<std::string> segs;
    size_t at = 0;
    // The bound includes path.size(), so the last segment is taken even when it ends the string;
    // at then becomes size + 1 and the loop stops.
    while (at <= path.size()) {
        size_t slash = path.find('/', at);
        if (slash == std::string::npos) slash = path.size();
        std::string seg = path.substr(at, slash - at);
        if (seg == "..") {
            if (segs.empty())
                return Error(std::string(base_part) + ": relationship target '" + std::string(target) +
                             "' lies outside the package");
            segs.pop_back();
        } else if (!seg.empty() && seg != ".") {
            segs.push_back(std::move(seg));
        }
        at = slash + 1;
    }
    std::string out;
    for (size_t i = 0; i < segs.size(); ++i) {
        if (i) out += '/';
        out += segs[i];
    }
    // A target such as "/" or "." resolves to nothing and is refused.
    if (out.empty())
        return Error(std::string(base_part) + ": relationship target '" + std::string(target) +
                     "' names no part");
    return out;
}

namespace {

// Shared strings of at least this size are read beside the sheets.
constexpr uint64_t kStringsApartFrom = uint64_t{256} << 10;

// Opened once the shared strings are read: whether they read well.
class StringsGate {
public:
    // The flags are set under the lock, and the notify comes after it is released. Every path
    // through read_workbook must call open(), or the sheets waiting in wait() block forever.
    void open(bool good) {
        {
            std::lock_guard<std::mutex> g(mu_);
            open_ = true;
            good_ = good;
        }
        cv_.notify_all();
    }
    bool wait() {
        std::unique_lock<std::mutex> g(mu_);
        cv_.wait(g, [&] { return open_; });
        return good_;
    }

private:
    std::mutex mu_;
    std::condition_variable cv_;
    bool open_ = false, good_ = false;
};

// Joins a thread on every way out of a scope.
class JoinOnExit {
public:
    // Holds a reference to the thread, so join() can be called early and the destructor then finds
    // nothing left to join.
    explicit JoinOnExit(std::thread& t) : t_(t) {}
    ~JoinOnExit() { join(); }
    void join() {
        if (t_.joinable()) t_.join();
    }

private:
    std::thread& t_;
};

}  // namespace

Result<std::vector<Ref<SheetRecord>>> read_workbook(std::span<const unsigned char> file) {
    Result<ZipReader> opened = ZipReader::open(file);
    if (!opened) return opened.error();
    const ZipReader& zip = opened.value();

    // The workbook part: named by the package's relationships.
    std::string workbook_part = "xl/workbook.xml";
    // The package relationships are optional. The first internal officeDocument relationship, in
    // Id string order, names the workbook.
    if (const ZipEntry* root = zip.find("_rels/.rels")) {
        RelsHandler h;
        if (auto r = parse_small(zip, *root, h); !r) return r.error();
        for (const auto& [id, rel] : h.rels) {
            if (!rel.external && type_is(rel.type, "/officeDocument")) {
                // An empty base resolves a relative target from the package root.
                Result<std::string> t = resolve_target("", rel.target);
                if (!t) return t.error();
                workbook_part = t.value();
                break;
            }
        }
    }
    const ZipEntry* wb_entry = zip.find(workbook_part);
    if (!wb_entry) return Error(workbook_part + ": the workbook part is missing");
    WorkbookHandler wb;
    if (auto r = parse_small(zip, *wb_entry, wb); !r) return r.error();

    std::string rels_part = rels_of(workbook_part);
    const ZipEntry* rels_entry = zip.find(rels_part);
    if (!rels_entry) return Error(rels_part + ": the workbook's relationships are missing");
    RelsHandler rels;
    if (auto r = parse_small(zip, *rels_entry, rels); !r) return r.error();

    std::optional<std::string> styles_part, strings_part;
    // When two internal relationships have the same type, the one later in Id order overwrites the
    // earlier.
    for (const auto& [id, rel] : rels.rels) {
        if (rel.external) continue;
        if (type_is(rel.type, "/styles") || type_is(rel.type, "/sharedStrings")) {
            Result<std::string> t = resolve_target(workbook_part, rel.target);
            if (!t) return t.error();
            (type_is(rel.type, "/styles") ? styles_part : strings_part) = t.value();
        }
    }

    Styles styles;
    // With no styles relationship, or a missing part, a single unstyled format with id "0" stands
    // in.
    if (const ZipEntry* e = styles_part ? zip.find(*styles_part) : nullptr) {
        StylesHandler h;
        if (auto r = parse_small(zip, *e, h); !r) return r.error();
        styles = h.result();
    } else {
        styles.formats.resize(1);
        styles.ids.assign(1, "0");
    }

    SharedStringList strings;
    const ZipEntry* strings_entry = strings_part ? zip.find(*strings_part) : nullptr;
    // Streams the part through the reader chunk by chunk. A read error without a message is taken
    // as the reader having stopped the stream, so the reader's own error is given instead.
    auto read_strings = [&]() -> Result<Unit> {
        StringsHandler h(strings);
        XmlReader reader(strings_entry->name, h);
        h.reader = &reader;
        Result<Unit> r =
            zip.read(*strings_entry, [&](const char* p, size_t n) { return reader.feed(p, n); });
        if (!r) return r.error().message.empty() ? reader.error() : r.error();
        if (!reader.finish()) return reader.error();
        strings.shrink();
        return Unit{};
    };
    struct Job {
        const ZipEntry* entry;
        std::string name, state;
    };
    std::vector<Job> jobs;
    std::optional<Error> jobs_error;  // given after the shared strings' error
    // Keyed by the zip entry, so two targets written differently that resolve to the same part are
    // still caught.
    std::map<const ZipEntry*, std::string> parts_taken;
    for (const SheetEntry& s : wb.sheets) {
        auto it = rels.rels.find(s.rel_id);
        if (it == rels.rels.end()) {
            jobs_error = Error(workbook_part + ": sheet '" + s.name + "' names relationship '" +
                               s.rel_id + "', which " + rels_part + " does not hold");
            break;
        }
        const Relationship& rel = it->second;
        // Chartsheets have no cells and get no job.
        if (type_is(rel.type, "/chartsheet")) continue;  // no cells
        if (rel.external) {
            jobs_error = Error(rels_part + ": sheet '" + s.name + "' lies outside the package");
            break;
        }
        Result<std::string> t = resolve_target(workbook_part, rel.target);
        if (!t) {
            jobs_error = t.error();
            break;
        }
        const ZipEntry* e = zip.find(t.value());
        if (!e) {
            jobs_error = Error(t.value() + ": the part of sheet '" + s.name + "' is missing");
            break;
        }
        // One part read again for every sheet naming it would multiply the
        // work a small file asks for.
        if (!parts_taken.emplace(e, s.name).second) {
            jobs_error = Error(workbook_part + ": sheets '" + parts_taken[e] + "' and '" + s.name +
                               "' name the same part " + e->name);
            break;
        }
        jobs.push_back(Job{e, s.name, s.state});
    }

    // Large shared strings are read on a thread of their own while the sheet
    // parts start inflating; a sheet parses no cell before they are read
    // whole. Their error comes first, as it would reading them first.
    StringsGate gate;
    std::thread strings_thread;
    Result<Unit> strings_result = Unit{};
    std::exception_ptr strings_thrown;
    // The thread is used only for a large part, with no planning error, and more than one pool
    // thread; otherwise, or when thread creation throws, the strings are read inline below.
    if (strings_entry && !jobs_error && strings_entry->size >= kStringsApartFrom &&
        pool::thread_count() > 1) {
        try {
            // Captures locals by reference. joined is declared after all of them, so it is
            // destroyed first and the thread is joined before any of them go away.
            strings_thread = std::thread([&] {
                try {
                    strings_result = read_strings();
                } catch (...) {
                    strings_thrown = std::current_exception();
                }
                // Opened even after an exception, so no sheet waits forever.
                gate.open(strings_result.ok() && !strings_thrown);
            });
        } catch (const std::system_error&) {
            // No thread to be had: they are read here, first.
        }
    }
    JoinOnExit joined(strings_thread);
    // With no shared strings, the gate opens at once as good.
    if (!strings_entry) gate.open(true);
    if (strings_entry && !strings_thread.joinable()) {
        strings_result = read_strings();
        gate.open(strings_result.ok());
    }
    // An inline read's error returns before any sheet is read; a threaded read's error waits until
    // strings_done.
    if (!strings_thread.joinable() && !strings_result) return strings_result.error();
    if (jobs_error) return *jobs_error;
    // The strings' error, or what their reading threw, before any sheet's.
    auto strings_done = [&]() -> std::optional<Error> {
        joined.join();
        if (strings_thrown) std::rethrow_exception(std::exchange(strings_thrown, nullptr));
        if (!strings_result) return strings_result.error();
        return std::nullopt;
    };

    SheetContext cx;
    cx.zip = &zip;
    cx.styles = &styles;
    cx.strings = &strings;
    cx.date1904 = wb.date1904;
    // Sheets call this before their first cell; it blocks until the strings are read and is false
    // when they failed.
    cx.strings_ready = [&gate] { return gate.wait(); };
    // One slot per job, so pool workers write distinct elements without a lock.
    std::vector<std::optional<Result<Ref<SheetRecord>>>> done(jobs.size());
    auto one = [&](size_t i) {
        done[i].emplace(read_sheet(cx, *jobs[i].entry, jobs[i].name, jobs[i].state));
    };
    if (jobs.size() > 1 && pool::thread_count() > 1) {
        pool::run(jobs.size(), one);
    } else {
        for (size_t i = 0; i < jobs.size(); ++i) one(i);
    }
    // The shared strings' failure wins over any sheet's, as if they had been read first.
    if (std::optional<Error> e = strings_done()) return *e;
    std::vector<Ref<SheetRecord>> out;
    out.reserve(jobs.size());
    // The first failing sheet in workbook order gives the error, whatever order the pool finished
    // in.
    for (auto& d : done) {
        if (!d->ok()) return d->error();
        out.push_back(std::move(*d).value());
    }
    return out;
}

}  // namespace brindel::xlsx
