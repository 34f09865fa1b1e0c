/*
 * Writes a book as an .xlsx zip package, holding shared locks on the book and on every sheet
 * throughout. prepare_sheet first runs on every sheet, planning its pieces and numbering its texts
 * into one SharedStrings table; with more than one pool thread, the first sheet's first batch of
 * pieces is deflated meanwhile, paced by PlanProgress. Then come, in order, each sheet with its
 * comments, VML drawing and relationships, the shared strings, the workbook and its relationships,
 * styles, content types, package relationships and properties. Large parts go through
 * pieces_entry, which deflates a batch of pieces in parallel and hands them to the ZipWriter in
 * order.
 */
#include "package_writer.hpp"

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <deque>
#include <memory>
#include <string_view>
#include <unordered_map>

#include "parallel.hpp"
#include "pool.hpp"

namespace brindel::xlsx {

namespace {

constexpr std::string_view kXmlHead = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";
constexpr std::string_view kMainNs = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
constexpr std::string_view kRelNs =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
constexpr std::string_view kPkgRelNs = "http://schemas.openxmlformats.org/package/2006/relationships";

// Pieces deflated at once: enough to keep every thread busy, few enough that
// the compressed bytes waiting to be written stay small.
size_t batch_size() { return std::max<size_t>(4, pool::thread_count() * 4); }

// Makes piece i's XML with make(i, out) and deflates it into out.
template <class Make>
void make_piece(Make& make, size_t i, bool last, int level, DeflatedPiece& out) {
    // When make is called, this buffer still holds whatever this thread last built. The
    // shared-strings maker clears it first.
    thread_local XmlOut xml;
    make(i, xml);
    deflate_piece(xml.str(), last, level, out);
    // A huge piece (one row of long texts) does not stay with the thread.
    if (xml.str().capacity() > (size_t{8} << 20)) xml.str() = std::string();
}

// Writes an entry made of n pieces, piece i's XML made by make(i, out): the
// pieces of one batch are made and deflated in parallel, then written in
// order. The first pieces may come deflated already (ahead).
template <class Make>
Result<Unit> pieces_entry(ZipWriter& zip, std::string_view name, size_t n, int level,
                          Make&& make, std::vector<DeflatedPiece>* ahead = nullptr) {
    // Pieces must reach add_piece in index order, since their deflate streams are laid end to end
    // to form the entry.
    if (auto r = zip.begin_entry(name); !r) return r;
    size_t start = 0;
    // Pieces made ahead go first and their bytes are freed. start counts them, and at most n are
    // taken.
    if (ahead) {
        for (; start < ahead->size() && start < n; ++start) {
            if (auto r = zip.add_piece((*ahead)[start]); !r) return r;
            (*ahead)[start].data = std::string();
        }
    }
    size_t batch = batch_size();
    // One set of slots is reused batch after batch. When ahead already covers all n pieces the
    // vector is empty and the loop does not run.
    std::vector<DeflatedPiece> done(std::min(n - start, batch));
    for (size_t first = start; first < n; first += batch) {
        size_t count = std::min(batch, n - first);
        // Only piece n − 1 is deflated as the end of the stream.
        auto one = [&](size_t k) { make_piece(make, first + k, first + k + 1 == n, level, done[k]); };
        // A single piece is made on this thread without going through the pool.
        if (count == 1)
            one(0);
        else
            pool::run(count, one);
        // Pieces are added in index order once the whole batch is done, whatever order the threads
        // finished in. A failure returns at once, before end_entry.
        for (size_t k = 0; k < count; ++k) {
            if (auto r = zip.add_piece(done[k]); !r) return r;
            done[k].data = std::string();
        }
    }
    return zip.end_entry();
}

// How far the checks have come, for the threads that write the first
// sheet's first pieces meanwhile.
class PlanProgress {
public:
    // Records the count of planned pieces that the checks' callback reports, and wakes every
    // waiting task.
    void planned(size_t pieces) {
        std::lock_guard<std::mutex> g(mu_);
        planned_ = pieces;
        changed_.notify_all();
    }
    // Called once the checks stop, whether they succeeded or failed, so no waiter blocks forever.
    void over() {
        std::lock_guard<std::mutex> g(mu_);
        over_ = true;
        changed_.notify_all();
    }
    // Waits until piece i is planned (every sheet checked, for the first
    // piece, which writes the part's dimension) or the checks are over;
    // false when the piece is not to be written now.
    bool wait_for(size_t i, const bool& ok) {
        // Piece 0 passes only once over_ is set, whatever the count. Any other piece passes as
        // soon as the count is past it.
        std::unique_lock<std::mutex> g(mu_);
        changed_.wait(g, [&] { return over_ || (i > 0 && planned_ > i); });
        // After over_, the result follows ok, which task 0 sets before calling over(), so the
        // mutex makes its final value visible here. Before that, a planned piece may be made even
        // though a later check fails, and write_package then drops it.
        return (over_ ? ok : true) && planned_ > i;
    }

private:
    std::mutex mu_;
    std::condition_variable changed_;
    size_t planned_ = 0;
    bool over_ = false;
};

// Turns a zero-based index into the one-based part name: 0 gives xl/worksheets/sheet1.xml. The
// comments, drawing and relationship names use the same one-based number.
std::string sheet_part(size_t i) { return "xl/worksheets/sheet" + std::to_string(i + 1) + ".xml"; }

// One sheet's comments ready to write: each author listed once, and one note per cell.
struct SheetComments {
    struct Note {
        uint32_t row;
        uint16_t col;
        // Index into authors.
        uint32_t author;
        std::string text;
    };
    std::vector<std::string> authors;
    std::vector<Note> notes;  // row-major, one per cell
};

// Comments of one cell become one: texts joined by line breaks, the first
// comment's author.
SheetComments gather_comments(const SheetRecord& sh) {
    SheetComments out;
    const auto& list = sh.comments_unlocked();
    // A stable sort by packed coordinate keeps the comments on one cell in their original order,
    // so the first one's author wins and the texts join in that order.
    std::vector<size_t> order(list.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        return pack_key(list[a]->coordinate()) < pack_key(list[b]->coordinate());
    });
    std::unordered_map<std::string, uint32_t> author_ids;
    for (size_t i : order) {
        Coordinate at = list[i]->coordinate();
        list[i]->with_fields([&](std::string_view author, std::string_view text) {
            // Same cell as the previous note: only the text is appended, after a line break, and
            // this comment's author is not recorded.
            if (!out.notes.empty() && out.notes.back().row == at.row &&
                out.notes.back().col == at.column) {
                out.notes.back().text.push_back('\n');
                out.notes.back().text.append(text);
                return;
            }
            // Authors get ids in order of first appearance, and try_emplace returns the existing
            // id for an author seen before.
            auto [it, fresh] = author_ids.try_emplace(std::string(author),
                                                      static_cast<uint32_t>(out.authors.size()));
            if (fresh) out.authors.emplace_back(author);
            out.notes.push_back({at.row, at.column, it->second, std::string(text)});
        });
    }
    return out;
}

std::string comments_xml(const SheetComments& c) {
    XmlOut o;
    o.raw(kXmlHead).raw("<comments xmlns=\"").raw(kMainNs).raw("\"><authors>");
    for (const auto& a : c.authors) o.raw("<author>").text(a).raw("</author>");
    o.raw("</authors><commentList>");
    for (const auto& n : c.notes) {
        o.raw("<comment ref=\"").cell_ref(n.row, n.col).raw("\" authorId=\"").integer(n.author);
        o.raw("\"><text><t xml:space=\"preserve\">").text(n.text).raw("</t></text></comment>");
    }
    o.raw("</commentList></comments>");
    // Moves the built text out of the local XmlOut rather than copying it.
    return std::move(o.str());
}

// The drawing that spreadsheet programs need to show the notes: one hidden
// text box per comment, anchored beside its cell.
std::string vml_xml(const SheetComments& c, size_t sheet_number) {
    XmlOut o;
    o.raw("<xml xmlns:v=\"urn:schemas-microsoft-com:vml\" "
          "xmlns:o=\"urn:schemas-microsoft-com:office:office\" "
          "xmlns:x=\"urn:schemas-microsoft-com:office:excel\">"
          "<o:shapelayout v:ext=\"edit\"><o:idmap v:ext=\"edit\" data=\"")
        .integer(static_cast<int64_t>(sheet_number))
        .raw("\"/></o:shapelayout>"
             "<v:shapetype id=\"_x0000_t202\" coordsize=\"21600,21600\" o:spt=\"202\" "
             "path=\"m,l,21600r21600,l21600,xe\"><v:stroke joinstyle=\"miter\"/>"
             "<v:path gradientshapeok=\"t\" o:connecttype=\"rect\"/></v:shapetype>");
    // Shape ids run from sheet_number × 1024 + 1, so sheet 2's shapes start at _x0000_s2049.
    int64_t id = static_cast<int64_t>(sheet_number) * 1024 + 1;
    for (const auto& n : c.notes) {
        // Zero-based row and column of the note's cell.
        uint32_t r = n.row - 1, k = n.col - 1;
        o.raw("<v:shape id=\"_x0000_s").integer(id++).raw(
            "\" type=\"#_x0000_t202\" style=\"position:absolute;margin-left:59.25pt;"
            "margin-top:1.5pt;width:108pt;height:59.25pt;z-index:1;visibility:hidden\" "
            "fillcolor=\"#ffffe1\" o:insetmode=\"auto\"><v:fill color2=\"#ffffe1\"/>"
            "<v:shadow on=\"t\" color=\"black\" obscured=\"t\"/><v:path o:connecttype=\"none\"/>"
            "<v:textbox style=\"mso-direction-alt:auto\"><div style=\"text-align:left\"></div>"
            "</v:textbox><x:ClientData ObjectType=\"Note\"><x:MoveWithCells/><x:SizeWithCells/>"
            "<x:Anchor>");
        // The box spans from one to three columns right of the cell and from the row above (row 0
        // at the top) to three rows below. A note on the top-left cell anchors at "1, 15, 0, 10,
        // 3, 15, 3, 4".
        o.integer(k + 1).raw(", 15, ").integer(r > 0 ? r - 1 : 0).raw(", 10, ");
        o.integer(k + 3).raw(", 15, ").integer(r + 3).raw(", 4</x:Anchor>");
        o.raw("<x:AutoFill>False</x:AutoFill><x:Row>").integer(r).raw("</x:Row><x:Column>");
        o.integer(k).raw("</x:Column></x:ClientData></v:shape>");
    }
    o.raw("</xml>");
    return std::move(o.str());
}

// Takes the id as a number and writes it as rId1, rId2, and so on. The workbook's sheet elements
// rely on sheet i having rId i + 1.
void relationship(XmlOut& o, size_t id, std::string_view type, std::string_view target) {
    o.raw("<Relationship Id=\"rId").integer(static_cast<int64_t>(id)).raw("\" Type=\"");
    o.raw(type).raw("\" Target=\"").attr(target).raw("\"/>");
}

}  // namespace

Result<Unit> write_package(const BookRecord& book, const PackageInput& in, const ByteSink& sink,
                           WriteProblem& problem) {
    // Held until return, across every part written.
    SharedLock book_lock(book.lock());
    const auto& sheets = book.sheets_unlocked();
    // Every sheet stays read-locked from the checks to the last part, so
    // that the plans made by the checks hold when the parts are written.
    std::deque<SharedLock> sheet_locks;
    // A deque does not relocate its elements as it grows, so every lock stays where it was built.
    for (const auto& sh : sheets) sheet_locks.emplace_back(sh->lock());
    // in.sheets may be empty, and every sheet then takes default options. Otherwise it must line
    // up with the book's sheets one to one.
    if (!in.sheets.empty() && in.sheets.size() != sheets.size())
        return Error("the book changed while it was being written");
    StyleTable styles;
    styles.strict = in.strict_styles;
    styles.datetime_xf = in.datetime_xf;
    for (const auto& [id, ref] : in.styles) styles.by_id.emplace(std::string_view(id), ref);

    // Everything is checked, and every text numbered, before the first byte.
    // The sheets' cells in row order, made on the whole pool before the
    // checks take one of its threads.
    for (const auto& sh : sheets) (void)sh->row_major_unlocked();
    SharedStrings strings;
    std::vector<SheetPlan> plans(sheets.size());
    const SheetOptions no_options;
    // active becomes the first visible sheet, or stays sheets.size() when no sheet is visible. The
    // loop stops as soon as it finds one.
    size_t active = sheets.size();
    for (size_t i = 0; i < sheets.size() && active == sheets.size(); ++i)
        if (sheets[i]->state_unlocked() == "visible") active = i;
    // Only the active sheet is marked active. has_comments later decides whether the sheet's
    // comment parts are written.
    auto context = [&](size_t i) {
        const SheetRecord& sh = *sheets[i];
        return SheetPieceContext{sh, plans[i], in.sheets.empty() ? no_options : in.sheets[i],
                                 styles, i == active, !sh.comments_unlocked().empty()};
    };
    // The checks run on one thread while the others write the first sheet's
    // first batch of pieces as soon as their texts are numbered (the first
    // piece last: it names the part's dimension). Nothing reaches the sink
    // before every sheet is checked.
    std::vector<DeflatedPiece> ahead;
    bool ok = true;
    // The overlap needs a second thread. With a single thread, the loop below checks every sheet
    // before anything else.
    if (!sheets.empty() && pool::thread_count() > 1) {
        size_t batch = batch_size();
        ahead.resize(batch);
        PlanProgress progress;
        // Given only to the first sheet's prepare_sheet, so PlanProgress counts that sheet's
        // pieces.
        std::function<void(size_t)> planned = [&](size_t n) { progress.planned(n); };
        SheetPieceContext first = context(0);
        auto make = [&](size_t p, XmlOut& o) { sheet_piece_xml(first, p, o); };
        // batch + 1 tasks: task 0 runs the checks, tasks 1 to batch − 1 make the pieces with those
        // numbers, and task batch makes piece 0. With batch 8, pieces 0 to 7 are made ahead.
        pool::run(batch + 1, [&](size_t task) {
            if (task == 0) {
                try {
                    // The loop stops at the first sheet that fails.
                    for (size_t i = 0; i < sheets.size() && ok; ++i)
                        ok = prepare_sheet(*sheets[i], static_cast<long>(i), styles, strings,
                                           plans[i], problem, i == 0 ? &planned : nullptr);
                } catch (...) {
                    // Marks the failure and wakes the piece tasks before rethrowing, so none of
                    // them waits forever.
                    ok = false;
                    progress.over();
                    throw;
                }
                progress.over();
                return;
            }
            // Task 0 is the checks, so piece 0 goes to the last task.
            size_t piece = task < batch ? task : 0;
            if (!progress.wait_for(piece, ok)) return;
            const SheetPlan::Piece& p = plans[0].pieces.data()[piece];
            // p.last tells whether this piece ends the first sheet's stream. Only planned pieces
            // get this far.
            make_piece(make, piece, p.last, in.level, ahead[piece]);
        });
        // When the checks fail, the pieces made ahead are dropped and nothing has reached the
        // sink.
        if (!ok) return Error("the book cannot be written as an .xlsx file");
        // Keeps only pieces the first sheet has, since pieces_entry takes entries of ahead up to
        // n.
        ahead.resize(std::min(batch, plans[0].pieces.size()));
    } else {
        for (size_t i = 0; i < sheets.size(); ++i) {
            if (!prepare_sheet(*sheets[i], static_cast<long>(i), styles, strings, plans[i], problem))
                return Error("the book cannot be written as an .xlsx file");
        }
    }

    ZipWriter zip(sink);
    std::vector<bool> with_comments(sheets.size());
    for (size_t i = 0; i < sheets.size(); ++i) {
        const SheetRecord& sh = *sheets[i];
        // A cell count that differs from the plan's means the plan no longer fits the sheet, so
        // writing stops before its part.
        if (sh.cell_count_unlocked() != plans[i].cell_count)
            return Error("the book changed while it was being written");
        SheetPieceContext ctx = context(i);
        // Only sheet 0 takes the pieces made ahead.
        if (auto r = pieces_entry(zip, sheet_part(i), plans[i].pieces.size(), in.level,
                                  [&](size_t p, XmlOut& o) { sheet_piece_xml(ctx, p, o); },
                                  i == 0 ? &ahead : nullptr);
            !r)
            return r;
        plans[i] = SheetPlan{};  // its text numbers are no longer needed
        if (!ctx.has_comments) continue;
        with_comments[i] = true;
        std::string n = std::to_string(i + 1);
        SheetComments notes = gather_comments(sh);
        if (auto r = zip.add_entry("xl/comments" + n + ".xml", comments_xml(notes), in.level); !r)
            return r;
        if (auto r = zip.add_entry("xl/drawings/vmlDrawing" + n + ".vml", vml_xml(notes, i + 1),
                                   in.level);
            !r)
            return r;
        XmlOut rels;
        rels.raw(kXmlHead).raw("<Relationships xmlns=\"").raw(kPkgRelNs).raw("\">");
        // rId1 is the VML drawing and rId2 the comments. Both names carry the sheet's number n.
        relationship(rels, 1, std::string(kRelNs) + "/vmlDrawing", "../drawings/vmlDrawing" + n + ".vml");
        relationship(rels, 2, std::string(kRelNs) + "/comments", "../comments" + n + ".xml");
        rels.raw("</Relationships>");
        if (auto r = zip.add_entry("xl/worksheets/_rels/sheet" + n + ".xml.rels", rels.str(),
                                   in.level);
            !r)
            return r;
    }

    // The shared strings, in pieces of some 16k texts.
    {
        // With 10000 texts there are 3 pieces, holding texts 0–4095, 4096–8191 and 8192–9999.
        constexpr size_t kTexts = 4096;
        size_t n = strings.size();
        // At least one piece, so a book without texts still gets the opening and closing sst tags.
        size_t pieces = std::max<size_t>(1, (n + kTexts - 1) / kTexts);
        auto r = pieces_entry(zip, "xl/sharedStrings.xml", pieces, in.level,
                              [&](size_t p, XmlOut& o) {
            // The buffer is the thread's reused XmlOut, so it is emptied before this piece is
            // built.
            o.clear();
            if (p == 0) {
                o.raw(kXmlHead).raw("<sst xmlns=\"").raw(kMainNs).raw("\" count=\"");
                // count is the number of references to texts, and uniqueCount the number of
                // distinct texts.
                o.integer(static_cast<int64_t>(strings.references())).raw("\" uniqueCount=\"");
                o.integer(static_cast<int64_t>(n)).raw("\">");
            }
            size_t end = std::min(n, (p + 1) * kTexts);
            for (size_t i = p * kTexts; i < end; ++i) {
                std::string_view t = strings.at(static_cast<uint32_t>(i));
                o.raw(XmlOut::needs_preserve(t) ? "<si><t xml:space=\"preserve\">" : "<si><t>");
                o.text(t).raw("</t></si>");
            }
            // Only the last piece closes the element opened by piece 0. With one piece, that piece
            // does both.
            if (p + 1 == pieces) o.raw("</sst>");
        });
        if (!r) return r;
    }

    // The workbook and its relationships.
    XmlOut wb;
    wb.raw(kXmlHead).raw("<workbook xmlns=\"").raw(kMainNs).raw("\" xmlns:r=\"").raw(kRelNs);
    wb.raw("\"><workbookPr/><bookViews><workbookView");
    // Active sheet 0 is the default, and when no sheet is visible active equals sheets.size(). In
    // both cases these attributes are left out.
    if (active < sheets.size() && active > 0) {
        wb.raw(" firstSheet=\"").integer(static_cast<int64_t>(active));
        wb.raw("\" activeTab=\"").integer(static_cast<int64_t>(active)).ch('"');
    }
    wb.raw("/></bookViews><sheets>");
    for (size_t i = 0; i < sheets.size(); ++i) {
        wb.raw("<sheet name=\"").attr(sheets[i]->name_unlocked()).raw("\" sheetId=\"");
        wb.integer(static_cast<int64_t>(i + 1)).ch('"');
        const std::string& state = sheets[i]->state_unlocked();
        // Only hidden and veryHidden are written. Any other state is left out.
        if (state == "hidden" || state == "veryHidden") wb.raw(" state=\"").raw(state).ch('"');
        // rId i + 1 matches the worksheet relationship written for sheet i below.
        wb.raw(" r:id=\"rId").integer(static_cast<int64_t>(i + 1)).raw("\"/>");
    }
    wb.raw("</sheets>");
    // in.defined_names is already XML and is inserted as it is.
    if (!in.defined_names.empty()) wb.raw("<definedNames>").raw(in.defined_names).raw("</definedNames>");
    wb.raw("<calcPr calcId=\"124519\" fullCalcOnLoad=\"1\"/></workbook>");
    if (auto r = zip.add_entry("xl/workbook.xml", wb.str(), in.level); !r) return r;

    XmlOut rels;
    rels.raw(kXmlHead).raw("<Relationships xmlns=\"").raw(kPkgRelNs).raw("\">");
    for (size_t i = 0; i < sheets.size(); ++i)
        relationship(rels, i + 1, std::string(kRelNs) + "/worksheet",
                     "worksheets/sheet" + std::to_string(i + 1) + ".xml");
    // Styles and shared strings take the two ids after the sheets' ids.
    relationship(rels, sheets.size() + 1, std::string(kRelNs) + "/styles", "styles.xml");
    relationship(rels, sheets.size() + 2, std::string(kRelNs) + "/sharedStrings",
                 "sharedStrings.xml");
    rels.raw("</Relationships>");
    if (auto r = zip.add_entry("xl/_rels/workbook.xml.rels", rels.str(), in.level); !r) return r;
    if (auto r = zip.add_entry("xl/styles.xml", in.styles_xml, in.level); !r) return r;

    // Content types, package relationships and document properties.
    XmlOut ct;
    ct.raw(kXmlHead).raw(
        "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
        "<Default Extension=\"rels\" "
        "ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
        "<Default Extension=\"xml\" ContentType=\"application/xml\"/>");
    // The vml extension is declared only when at least one sheet wrote a drawing.
    if (std::find(with_comments.begin(), with_comments.end(), true) != with_comments.end())
        ct.raw("<Default Extension=\"vml\" "
               "ContentType=\"application/vnd.openxmlformats-officedocument.vmlDrawing\"/>");
    ct.raw("<Override PartName=\"/xl/workbook.xml\" ContentType=\"application/"
           "vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml\"/>");
    for (size_t i = 0; i < sheets.size(); ++i) {
        ct.raw("<Override PartName=\"/").raw(sheet_part(i)).raw(
            "\" ContentType=\"application/"
            "vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml\"/>");
        // Each comments part written gets its override. The VML drawings are covered by the
        // Default above.
        if (with_comments[i])
            ct.raw("<Override PartName=\"/xl/comments").integer(static_cast<int64_t>(i + 1)).raw(
                ".xml\" ContentType=\"application/"
                "vnd.openxmlformats-officedocument.spreadsheetml.comments+xml\"/>");
    }
    ct.raw("<Override PartName=\"/xl/styles.xml\" ContentType=\"application/"
           "vnd.openxmlformats-officedocument.spreadsheetml.styles+xml\"/>"
           "<Override PartName=\"/xl/sharedStrings.xml\" ContentType=\"application/"
           "vnd.openxmlformats-officedocument.spreadsheetml.sharedStrings+xml\"/>"
           "<Override PartName=\"/docProps/core.xml\" "
           "ContentType=\"application/vnd.openxmlformats-package.core-properties+xml\"/>"
           "<Override PartName=\"/docProps/app.xml\" ContentType=\"application/"
           "vnd.openxmlformats-officedocument.extended-properties+xml\"/></Types>");
    if (auto r = zip.add_entry("[Content_Types].xml", ct.str(), in.level); !r) return r;

    XmlOut root;
    root.raw(kXmlHead).raw("<Relationships xmlns=\"").raw(kPkgRelNs).raw("\">");
    relationship(root, 1, std::string(kRelNs) + "/officeDocument", "xl/workbook.xml");
    relationship(root, 2, std::string(kPkgRelNs) + "/metadata/core-properties", "docProps/core.xml");
    relationship(root, 3, std::string(kRelNs) + "/extended-properties", "docProps/app.xml");
    root.raw("</Relationships>");
    if (auto r = zip.add_entry("_rels/.rels", root.str(), in.level); !r) return r;

    XmlOut core;
    core.raw(kXmlHead).raw(
        "<cp:coreProperties "
        "xmlns:cp=\"http://schemas.openxmlformats.org/package/2006/metadata/core-properties\" "
        "xmlns:dc=\"http://purl.org/dc/elements/1.1/\" xmlns:dcterms=\"http://purl.org/dc/terms/\" "
        "xmlns:dcmitype=\"http://purl.org/dc/dcmitype/\" "
        "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">");
    // Without a creation time both timestamps are left out. With one, it serves as both created
    // and modified.
    if (!in.created.empty()) {
        core.raw("<dcterms:created xsi:type=\"dcterms:W3CDTF\">").text(in.created);
        core.raw("</dcterms:created><dcterms:modified xsi:type=\"dcterms:W3CDTF\">").text(in.created);
        core.raw("</dcterms:modified>");
    }
    core.raw("</cp:coreProperties>");
    if (auto r = zip.add_entry("docProps/core.xml", core.str(), in.level); !r) return r;
    XmlOut app;
    app.raw(kXmlHead).raw(
        "<Properties xmlns=\"http://schemas.openxmlformats.org/officeDocument/2006/extended-properties\" "
        "xmlns:vt=\"http://schemas.openxmlformats.org/officeDocument/2006/docPropsVTypes\">"
        "<Application>brindel</Application><DocSecurity>0</DocSecurity>"
        "<ScaleCrop>false</ScaleCrop></Properties>");
    if (auto r = zip.add_entry("docProps/app.xml", app.str(), in.level); !r) return r;
    // finish is called once, after the last entry. Every earlier failure has already returned.
    return zip.finish();
}

}  // namespace brindel::xlsx
