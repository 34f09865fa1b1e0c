/*
 * Implements cell records: a compact value slot holding a scalar, a text of up to 12 bytes or a
 * pointer to a heap text; pool-allocated records; and the lock-guarded readers and writers.
 * Creating an Extras block moves the slot's value into the block and puts the block's pointer in
 * the slot's bytes, marked by kHasExtras, so every access goes through extras() and slot().
 * Snapshot records are built whole and only then marked frozen, so ReadGuard can skip the lock for
 * them. A short style on a snapshot is turned into a number from a process-wide name registry and
 * stored in tables_, since a frozen record sits in no table.
 */
#include "cell.hpp"

#include <atomic>
#include <mutex>
#include <unordered_map>

#include <new>

#include "record_pool.hpp"

namespace brindel {

namespace {

// The pointer sits in raw payload bytes with no alignment promise, so it is read out with memcpy
// rather than by a cast.
HeapText* heap_text(const ValueSlot& s) noexcept {
    HeapText* h;
    std::memcpy(&h, s.data, sizeof h);
    return h;
}

}  // namespace

// ---- ValueSlot ----

void ValueSlot::clear() noexcept {
    // Only a heap text owns memory; an inline text and the scalars live wholly in the 12 payload
    // bytes.
    if (value_kind() == ValueKind::Text && len == kHeapText) ::operator delete(heap_text(*this));
    kind = 0;
    len = 0;
}

void ValueSlot::assign(const ValueView& v) {
    // Build the new payload first, so that a failed allocation leaves the old
    // value in place.
    ValueSlot n;
    n.kind = static_cast<uint8_t>(v.kind);
    switch (v.kind) {
        case ValueKind::Empty:
            break;
        case ValueKind::Text:
            // Texts of up to 12 bytes go inline: "hello" stores len 5 and its bytes, while a
            // 13-byte text takes the heap branch.
            if (v.text.size() <= kInline) {
                n.len = static_cast<uint8_t>(v.text.size());
                std::memcpy(n.data, v.text.data(), v.text.size());
            } else {
                // The block is sized past bytes[1] to hold the whole text; no terminator is
                // written, since view() reads exactly h->size bytes.
                void* mem = ::operator new(offsetof(HeapText, bytes) + v.text.size());
                auto* h = static_cast<HeapText*>(mem);
                h->size = v.text.size();
                std::memcpy(h->bytes, v.text.data(), v.text.size());
                // 0xFF cannot be an inline length (at most 12), so it alone marks the payload as a
                // heap pointer.
                n.len = kHeapText;
                std::memcpy(n.data, &h, sizeof h);
            }
            break;
        case ValueKind::Number:
            std::memcpy(n.data, &v.number, sizeof v.number);
            break;
        case ValueKind::Integer:
            std::memcpy(n.data, &v.integer, sizeof v.integer);
            break;
        case ValueKind::Bool:
            n.data[0] = v.boolean ? 1 : 0;
            break;
        case ValueKind::DateTime:
            std::memcpy(n.data, &v.datetime, sizeof v.datetime);
            break;
    }
    // ValueSlot has no destructor, so copying n hands its heap pointer over and nothing frees it
    // twice.
    clear();
    *this = n;
}

// Going through view() makes the copy allocate its own heap text rather than share the other
// slot's pointer.
void ValueSlot::copy_from(const ValueSlot& o) { assign(o.view()); }

// ---- CellRecord ----

void* CellRecord::operator new(size_t) { return pool_allocate_32(); }
void CellRecord::operator delete(void* p) noexcept { pool_free_32(p); }

// With Extras the value lives in x->value and slot_.data holds the block's pointer, so only the
// block's slot may be cleared; CellExtras does not clear its slot by itself.
CellRecord::~CellRecord() {
    if (CellExtras* x = extras()) {
        x->value.clear();
        delete x;
    } else {
        slot_.clear();
    }
}

void CellRecord::destroy(CellRecord* r) noexcept { delete r; }

// A new record with its one handle, counted with a plain store: no other
// thread can see it yet, and a locked operation would wait for its line.
Ref<CellRecord> CellRecord::fresh(Coordinate c) {
    auto* r = new CellRecord(c);
    // The new record is the only handle, so its count starts at 1.
    r->set_refs_unshared(1);
    return Ref<CellRecord>::adopt(r);
}

// Without a text the record keeps Empty and the default code 's'; with one, the text is parsed and
// the code follows the parsed kind.
Ref<CellRecord> CellRecord::create(Coordinate c, const std::string_view* text) {
    Ref<CellRecord> r = fresh(c);
    if (text) {
        ValueView v = text_to_value(*text);
        r->slot_.assign(v);
        r->dtype_ = kind_code(v.kind);
    }
    return r;
}

CellRecord* CellRecord::create_for_table(Coordinate c, const std::string_view* text) {
    Ref<CellRecord> r = create(c, text);
    // Two counts (the table's and the caller's), both carried by the raw pointer that detach hands
    // back.
    r->set_refs_unshared(2);
    r->tables_.store(1, std::memory_order_relaxed);
    return r.detach();
}

Ref<CellRecord> CellRecord::create_snapshot(Coordinate c, const ValueView& value,
                                            const std::optional<std::string_view>& formula,
                                            std::string_view data_type,
                                            const std::optional<std::string_view>& style) {
    Ref<CellRecord> r = fresh(c);
    // The five codes fit in dtype_ itself; any other data type needs Extras and kCustomType.
    bool standard = data_type.size() == 1 && (data_type[0] == 's' || data_type[0] == 'n' ||
                                              data_type[0] == 'b' || data_type[0] == 'd' ||
                                              data_type[0] == 'f');
    // A style is shared only when it is the record's sole extra: style "3" with type 'n' and no
    // formula gets a number, while the same style with a formula goes into Extras with the
    // formula.
    uint16_t shared = style && !formula && standard ? share_style(*style) : 0;
    if (shared) {
        // A snapshot is never in a table, so tables_ is free to hold the style number; tables()
        // reports 0 while kSharedStyle is set.
        r->tables_.store(shared, std::memory_order_relaxed);
        r->set_flag(kSharedStyle);
    } else if (formula || style || !standard) {
        CellExtras& x = r->ensure_extras();
        if (formula) x.formula.emplace(*formula);
        if (style) x.style.emplace(*style);
        if (!standard) {
            x.data_type.assign(data_type);
            r->dtype_ = kCustomType;
        }
    }
    // The custom branch has already set kCustomType; only the five codes are written here.
    if (standard) r->dtype_ = data_type[0];
    // Assigned after ensure_extras so the value lands in the block's slot, which slot() now
    // returns.
    r->slot().assign(value);
    // Frozen is set last: until then the record is still being filled.
    r->set_flag(kFrozen);
    return r;
}

namespace {

// The shared style names: looked up by text under a lock, read by number
// without one (a name, once published, never moves or changes).
constexpr size_t kStyleChunk = 256;
constexpr size_t kMaxSharedStyles = 65535;
constexpr size_t kMaxSharedStyleText = 32;

struct StyleNames {
    std::mutex mu;
    std::unordered_map<std::string, uint16_t> ids;
    // 65535 / 256 + 1 = 256 chunks, enough for the highest number, 65535, which falls in chunk
    // 255.
    std::atomic<std::atomic<const std::string*>*> chunks[kMaxSharedStyles / kStyleChunk + 1] = {};
    size_t count = 0;
};

StyleNames& style_names() {
    static StyleNames* names = new StyleNames();  // kept for the life of the process
    return *names;
}

}  // namespace

uint16_t CellRecord::share_style(std::string_view s) {
    // A text over 32 bytes gets 0 and the caller keeps it in Extras.
    if (s.size() > kMaxSharedStyleText) return 0;
    // Cells of a sheet mostly repeat the style before them.
    thread_local std::string last;
    thread_local uint16_t last_id = 0;
    // A text's number never changes once given, so this per-thread cache needs no lock; last_id of
    // 0 means nothing is cached yet.
    if (last_id && s == last) return last_id;
    StyleNames& n = style_names();
    std::lock_guard<std::mutex> g(n.mu);
    auto it = n.ids.find(std::string(s));
    uint16_t id;
    if (it != n.ids.end()) {
        id = it->second;
    } else {
        // Once all 65535 numbers are given out, new texts get 0 and fall back to Extras.
        if (n.count >= kMaxSharedStyles) return 0;
        // Numbers start at 1, so 0 can mean "not shared": the first text gets 1 (chunk 0, slot 1)
        // and the 256th gets chunk 1, slot 0.
        id = static_cast<uint16_t>(++n.count);
        std::atomic<const std::string*>* chunk = n.chunks[id / kStyleChunk].load(std::memory_order_relaxed);
        if (!chunk) {
            chunk = new std::atomic<const std::string*>[kStyleChunk]();
            // Chunks are only made under the mutex; the release store publishes the zeroed chunk
            // before readers can load its pointer.
            n.chunks[id / kStyleChunk].store(chunk, std::memory_order_release);
        }
        const std::string* name = new std::string(s);
        chunk[id % kStyleChunk].store(name, std::memory_order_release);
        // The map keys its own copy of the published text.
        n.ids.emplace(*name, id);
    }
    last.assign(s);
    last_id = id;
    return id;
}

const std::string* CellRecord::shared_style_name(uint16_t id) noexcept {
    // The record that holds id was made after the name was published, and
    // reached this thread through the synchronisation that shared it.
    std::atomic<const std::string*>* chunk =
        style_names().chunks[id / kStyleChunk].load(std::memory_order_acquire);
    // The number comes from a kSharedStyle record, so it is at least 1 and its chunk exists.
    return chunk[id % kStyleChunk].load(std::memory_order_acquire);
}

// The copy is writable and will count tables in tables_, so a shared style number is turned back
// into text in Extras.
Ref<CellRecord> CellRecord::duplicate() const {
    ReadGuard g(*this);
    Ref<CellRecord> r = fresh(Coordinate{row_, col_});
    if (const std::string* shared = shared_style()) r->ensure_extras().style = *shared;
    if (const CellExtras* x = extras()) {
        CellExtras& y = r->ensure_extras();
        y.formula = x->formula;
        y.style = x->style;
        y.hidden = x->hidden;
        y.data_type = x->data_type;
    }
    // A kCustomType code stays valid because data_type was copied into the new Extras above.
    r->dtype_ = dtype_;
    // Copied after Extras exist, so the value lands in the block's slot.
    r->slot().copy_from(slot());
    return r;
}

CellExtras& CellRecord::ensure_extras() {
    if (CellExtras* x = extras()) return *x;
    auto* x = new CellExtras;
    x->value = slot_;  // takes the payload over, heap text included
    std::memcpy(slot_.data, &x, sizeof x);
    // A len of 0 keeps slot_ from ever looking like a heap text, whatever its kind byte says.
    slot_.len = 0;
    set_flag(kHasExtras);
    return *x;
}

Coordinate CellRecord::coordinate() const noexcept {
    ReadGuard g(*this);
    return Coordinate{row_, col_};
}

std::string CellRecord::value_text() const {
    char buf[kValueTextBuffer];
    return with_value_text(buf, [](std::string_view t) { return std::string(t); });
}

std::string CellRecord::data_type() const {
    ReadGuard g(*this);
    // kCustomType is only set after ensure_extras, so extras() is not null here.
    if (dtype_ == kCustomType) return extras()->data_type;
    return std::string(1, dtype_);
}

std::optional<std::string> CellRecord::formula() const {
    ReadGuard g(*this);
    const CellExtras* x = extras();
    return x ? x->formula : std::nullopt;
}

std::optional<std::string> CellRecord::style() const {
    ReadGuard g(*this);
    // A snapshot's shared number is checked first, as that record carries no Extras style.
    if (const std::string* shared = shared_style()) return *shared;
    const CellExtras* x = extras();
    return x ? x->style : std::nullopt;
}

std::optional<std::string> CellRecord::hidden_value() const {
    ReadGuard g(*this);
    const CellExtras* x = extras();
    return x ? x->hidden : std::nullopt;
}

ValueKind CellRecord::kind() const noexcept {
    ReadGuard g(*this);
    return slot().value_kind();
}

bool CellRecord::is_formula() const noexcept {
    ReadGuard g(*this);
    const CellExtras* x = extras();
    // A formula text alone is not enough: the code must also be 'f'.
    return x && x->formula && dtype_ == 'f';
}

CellContents CellRecord::contents() const {
    CellContents c;
    with_fields([&](const ValueView& v, const std::string* f, std::string_view dt,
                    const std::string* s, const std::string* h) {
        c.coord = Coordinate{row_, col_};
        c.scalar = v;
        // The view would point into the record past its lock; the text is copied into c.text and
        // value() points at that copy.
        c.scalar.text = {};
        if (v.kind == ValueKind::Text) c.text.assign(v.text);
        if (f) c.formula = *f;
        c.data_type.assign(dt);
        if (s) c.style = *s;
        if (h) c.hidden = *h;
    });
    return c;
}

void CellRecord::set_value(const ValueView& v) {
    ExclusiveLock g(lock_);
    slot().assign(v);
    if (CellExtras* x = extras()) x->formula.reset();
    // The code follows the new kind and the formula is dropped, so the cell is no longer a formula
    // cell.
    dtype_ = kind_code(v.kind);
}

void CellRecord::write_text(std::string_view text) { set_value(text_to_value(text)); }

void CellRecord::set_text(std::string_view text) { set_value(ValueView::of_text(text)); }

void CellRecord::set_number(double d) {
    ValueView v;
    v.kind = ValueKind::Number;
    v.number = d;
    set_value(v);
}

void CellRecord::set_integer(int32_t i) {
    ValueView v;
    v.kind = ValueKind::Integer;
    v.integer = i;
    set_value(v);
}

void CellRecord::set_bool(bool b) {
    ValueView v;
    v.kind = ValueKind::Bool;
    v.boolean = b;
    set_value(v);
}

void CellRecord::set_datetime(const DateTime& d) {
    ValueView v;
    v.kind = ValueKind::DateTime;
    v.datetime = d;
    set_value(v);
}

void CellRecord::set_formula(std::string_view f) {
    std::string copy(f);  // allocate before locking
    ExclusiveLock g(lock_);
    ensure_extras().formula = std::move(copy);
    dtype_ = 'f';
}

void CellRecord::set_style(std::string_view s) {
    std::string copy(s);
    ExclusiveLock g(lock_);
    ensure_extras().style = std::move(copy);
}

void CellRecord::set_hidden_value(std::string_view h) {
    std::string copy(h);
    ExclusiveLock g(lock_);
    ensure_extras().hidden = std::move(copy);
}

void CellRecord::reset_code() noexcept {
    ExclusiveLock g(lock_);
    const CellExtras* x = extras();
    // A formula cell keeps its 'f'; any other cell goes back to 's'.
    if (x && x->formula && dtype_ == 'f') return;
    dtype_ = 's';
}

void CellRecord::set_row(uint32_t row) noexcept {
    ExclusiveLock g(lock_);
    row_ = row;
}

void CellRecord::set_column(uint16_t column) noexcept {
    ExclusiveLock g(lock_);
    col_ = column;
}

void CellRecord::add_table() noexcept {
    // Counts up until 0xFFFF and then stays; a failed exchange reloads v, so 0xFFFE becomes 0xFFFF
    // and later calls change nothing.
    uint16_t v = tables_.load(std::memory_order_relaxed);
    while (v != 0xFFFF && !tables_.compare_exchange_weak(v, static_cast<uint16_t>(v + 1),
                                                         std::memory_order_acq_rel)) {
    }
}

void CellRecord::remove_table() noexcept {
    // Once saturated the count stays: the record is then treated as shared
    // for good, which costs at most a copy before a later move.
    uint16_t v = tables_.load(std::memory_order_relaxed);
    // A count of 0 also stays, so a record in no table is never taken below zero.
    while (v != 0xFFFF && v != 0 &&
           !tables_.compare_exchange_weak(v, static_cast<uint16_t>(v - 1),
                                          std::memory_order_acq_rel)) {
    }
}

}  // namespace brindel
