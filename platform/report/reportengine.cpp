// Preparing a report: walking the datasets, printing bands into pages, page breaks and splits,
// sub-reports, scripts, outline and page numbers.
#include "platform/data/dataset.h"
#include "platform/report/expression.h"
#include "platform/report/imageref.h"
#include "platform/report/report.h"
#include "platform/report/scriptcontext.h"
#include "platform/report/textlayout.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/format.h"
#include "platform/rtl/strings.h"

#include <QRegularExpression>
#include <algorithm>
#include <cmath>
#include <deque>
#include <optional>
#include <unordered_map>

namespace rpt {

namespace {

// Page numbers are known only when a band lands on its page, the page count only at the end: texts
// carry these marks until then. Private-use characters never come from data in practice, and the
// text layout drops nothing of them, so a mark left behind would show.
const QString kPageMark = QString(QChar(0xE000)) + QLatin1Char('P') + QChar(0xE001);
// Both marks open with the same private-use character and differ in their letter, so replaceMarks
// can test for the opening character first and then replace just the mark it was given.
const QString kTotalMark = QString(QChar(0xE000)) + QLatin1Char('T') + QChar(0xE001);
// Slack for comparing positions and heights. Sums of doubles can miss an exact fit by a hair, and
// without the slack a band 100 high would leave a page that has 99.9999 left.
constexpr double kEpsilon = 0.01;
// The smallest character height a text is reduced to when it does not fit its box (6 pt), the step
// of the reduction, and the mark of a text cut there.
constexpr double kMinFontSize = 8.0;
constexpr double kFontStep = 0.25;
const QChar kEllipsis(0x2026);
constexpr int kMaxPages = 100000;

void translate(PageItem& item, double dx, double dy) {
    std::visit(
        [&](auto& it) {
            using T = std::decay_t<decltype(it)>;
            // A line is stored as two end points. The other branch requires a box, so a new item
            // type without one fails to compile here instead of staying behind when its band
            // moves.
            if constexpr (std::is_same_v<T, LineItem>) {
                it.x1 += dx;
                it.x2 += dx;
                it.y1 += dy;
                it.y2 += dy;
            } else {
                it.box.x += dx;
                it.box.y += dy;
            }
        },
        item);
}

// Kept as text plus rectangle rather than as finished items, so that splitMemo can cut the text
// and resize the frame and fill along with it. rect is empty when there is neither a fill nor a
// frame side to draw.
struct MemoPiece {
    TextItem text;
    std::optional<RectItem> rect;
    bool splittable = false;
};

// One band printed inside a sub-report box, in the coordinates of the band that holds the box.
struct Block {
    double top = 0;
    double bottom = 0;
    bool header = false; // a Header band: printed again above the rows that continue on the next page
    std::vector<PageItem> items;
};

// One printed object of a band, relative to the band's top-left corner.
struct Piece {
    double top = 0;
    double bottom = 0;
    // left and right do not affect where the object prints: splitImage compares them to tell which
    // objects stand above a list.
    double left = 0;
    double right = 0;
    std::vector<PageItem> items;
    std::optional<MemoPiece> memo;
    // A sub-report: its bands, which a page break may separate.
    std::optional<std::vector<Block>> blocks;
    // A vertical line: cut at a page break and continued on the next page.
    bool verticalLine = false;

    // Extents and drawn content must move together: page breaks are decided from top and bottom,
    // but appendTo prints the coordinates held in the items, the memo and the blocks.
    void shift(double dy) {
        top += dy;
        bottom += dy;
        for (PageItem& item : items) {
            translate(item, 0, dy);
        }
        if (memo) {
            memo->text.box.y += dy;
            if (memo->rect) {
                memo->rect->box.y += dy;
            }
        }
        if (blocks) {
            for (Block& block : *blocks) {
                block.top += dy;
                block.bottom += dy;
                for (PageItem& item : block.items) {
                    translate(item, 0, dy);
                }
            }
        }
    }
    // Where its content ends: a sub-report's rows may run past its designed box.
    double contentBottom() const {
        // Blocks without items are passed over, so blank bands at the end of a list do not force a
        // break. A box ending at 50 with rows down to 80 and a blank band down to 100 gives 80.
        double out = bottom;
        if (blocks) {
            for (const Block& block : *blocks) {
                if (!block.items.empty()) {
                    out = std::max(out, block.bottom);
                }
            }
        }
        return out;
    }
    void appendTo(std::vector<PageItem>& out, double dx, double dy) const {
        if (memo) {
            // The rectangle is added before its text, so that items drawn in list order put the
            // fill beneath the letters.
            if (memo->rect) {
                out.emplace_back(*memo->rect);
                translate(out.back(), dx, dy);
            }
            out.emplace_back(memo->text);
            translate(out.back(), dx, dy);
        }
        for (const PageItem& item : items) {
            out.push_back(item);
            translate(out.back(), dx, dy);
        }
        if (blocks) {
            for (const Block& block : *blocks) {
                for (const PageItem& item : block.items) {
                    out.push_back(item);
                    translate(out.back(), dx, dy);
                }
            }
        }
    }
};

// A band rendered but not yet placed. The height is how far the cursor will advance, and it can
// differ from where the pieces end: in a band that does not stretch, a piece may run past it.
struct BandImage {
    double height = 0;
    std::vector<Piece> pieces;
};

struct Placement {
    int page = -1; // index among the pages of this preparation; -1 inside a sub-report
    double y = 0;
};

// Where printed bands go: the pages of the report, or the box of a sub-report.
class Sink {
public:
    virtual ~Sink() = default;
    virtual double width() const = 0;
    // The image comes by value because a sink may break it up as it goes. The result is where the
    // band starts, even when it continues on later pages.
    virtual Placement put(BandImage image, const Band& band) = 0;
    // printDataBand asks this before it honours StartNewPage, so that the first record does not
    // leave an empty page behind it.
    virtual bool hasData() const = 0;
    virtual void newPage() = 0;
};

// The box of a sub-report: bands stack without page breaks, each kept as a block so that the band
// holding the box can break between them.
class RegionSink final : public Sink {
public:
    explicit RegionSink(double width) : width_(width) {}
    double width() const override { return width_; }
    Placement put(BandImage image, const Band& band) override {
        Block block;
        block.top = cursor_;
        block.bottom = cursor_ + image.height;
        block.header = band.Kind == BandKind::Header;
        for (const Piece& piece : image.pieces) {
            // The pieces are flattened into plain items here. From now on a memo or a nested list
            // in this band can no longer be broken, and a page break can fall only between blocks.
            piece.appendTo(block.items, 0, cursor_);
        }
        blocks_.push_back(std::move(block));
        cursor_ += image.height;
        // The default page of -1 tells printDataBand that the band has no page yet, so records
        // inside a sub-report make no outline entries.
        return Placement{};
    }
    bool hasData() const override { return cursor_ > 0; }
    // A box has no pages of its own, so StartNewPage has no effect inside a sub-report.
    void newPage() override {}
    double height() const { return cursor_; }
    std::vector<Block>& blocks() { return blocks_; }

private:
    double width_;
    double cursor_ = 0;
    std::vector<Block> blocks_;
};

// The formatting tags still open at the end of a text, to open them again where its rest continues.
QString openTags(const QString& text) {
    static const QRegularExpression tag(QStringLiteral("<(/?)(b|i|u|sub|sup)>"),
                                        QRegularExpression::CaseInsensitiveOption);
    QStringList open;
    for (auto it = tag.globalMatch(text); it.hasNext();) {
        const auto m = it.next();
        const QString name = m.captured(2).toLower();
        if (m.captured(1).isEmpty()) {
            open.append(name);
        } else {
            // A closing tag removes the latest open tag of its name, even if another was opened
            // after it, and is ignored when there is none. "<b>x<i>y</b>" therefore leaves "<i>"
            // open.
            const qsizetype at = open.lastIndexOf(name);
            if (at >= 0) {
                open.remove(at);
            }
        }
    }
    QString out;
    for (const QString& name : open) {
        out += QLatin1Char('<') + name + QLatin1Char('>');
    }
    return out;
}

// Splits a memo so that its first part fits in `room` pixels: between lines, at a blank or a line break.
std::optional<std::pair<MemoPiece, MemoPiece>> splitMemo(const MemoPiece& memo, double room) {
    const QString& text = memo.text.text;
    std::vector<qsizetype> breaks;
    for (qsizetype i = 1; i < text.size(); ++i) {
        // A break is the index of a word's first character after blanks, so the rest never starts
        // with a blank. In "ab cd  ef" the breaks are 3 and 7.
        if (text[i - 1].isSpace() && !text[i].isSpace()) {
            breaks.push_back(i);
        }
    }
    auto head = [&](qsizetype at) {
        QString out = text.left(at);
        while (!out.isEmpty() && out.back().isSpace()) {
            out.chop(1);
        }
        return out;
    };
    TextItem probe = memo.text;
    auto fits = [&](qsizetype at) {
        // Measured without the blanks that end it: a line break there would count as one more line and
        // push the last word of the line before the break onto the next page.
        probe.text = head(at);
        return TextLayout::measure(probe, probe.box.w).height <= room + kEpsilon;
    };
    // The longest head that fits: heights grow with the head, so a binary search finds it.
    qsizetype lo = 0, hi = static_cast<qsizetype>(breaks.size()) - 1, best = -1;
    // best holds the last break known to fit. With five breaks of which the first three fit, index
    // 2 passes, index 3 fails, and the search ends with best at 2.
    while (lo <= hi) {
        const qsizetype mid = (lo + hi) / 2;
        if (fits(breaks[static_cast<std::size_t>(mid)])) {
            best = mid;
            lo = mid + 1;
        } else {
            hi = mid - 1;
        }
    }
    // Either the text has no blank to break at or not even its first word fits. The caller then
    // moves the memo whole.
    if (best < 0) {
        return std::nullopt;
    }
    const qsizetype at = breaks[static_cast<std::size_t>(best)];
    MemoPiece first = memo;
    MemoPiece rest = memo;
    first.text.text = head(at);
    // The cut may fall inside open tags, which have to be opened again for the rest to look the
    // same. "<b>one two" cut before "two" gives "<b>one" and "<b>two".
    rest.text.text = (memo.text.formatTags ? openTags(first.text.text) : QString()) + text.mid(at);
    const double total = memo.text.box.h;
    first.text.box.h = room;
    // The rest gets the height its text needs, but no less than what was left of the box. A memo
    // 100 high cut at 60 whose rest measures 30 keeps 40, so its frame still closes at the
    // designed height.
    const double restHeight = std::max(TextLayout::measure(rest.text, rest.text.box.w).height, total - room);
    rest.text.box.y = 0;
    rest.text.box.h = restHeight;
    if (memo.rect) {
        first.rect->box.h = room;
        rest.rect->box.y = 0;
        rest.rect->box.h = restHeight;
    }
    return std::make_pair(std::move(first), std::move(rest));
}

// Changes the extent and the drawn end points together, so that both tell the same length. The
// piece must hold an item, because front() is read without a test; renderBand gives each line
// piece one.
void setLine(Piece& piece, double top, double bottom) {
    piece.top = top;
    piece.bottom = bottom;
    if (auto* line = std::get_if<LineItem>(&piece.items.front())) {
        line->y1 = top;
        line->y2 = bottom;
    }
}

// PageFlow::put reads progress before it prints the head. Without progress both parts are dropped
// and the whole image is tried again on a fresh page, so titles are not left alone at a page foot.
struct Split {
    BandImage head;        // what prints above `room`, exactly `room` high
    BandImage tail;        // the rest, from 0
    bool progress = false; // the head holds something besides repeated titles and frame lines
};

// The part of a band image above `room` and the rest. Growing memos break between lines; sub-report lists
// break between their rows, and the rest of a list starts again under its titles (the objects above it)
// and its column titles (its header band); vertical lines are cut and continue. Pictures and objects that
// do not grow stay where they start.
Split splitImage(const BandImage& image, double room) {
    Split out;
    out.head.height = room;
    // Lists that start above the break and run past it. They are collected first because isTitle
    // needs them while the pieces are sorted into head and tail. The pointers stay valid because
    // image is not changed here.
    std::vector<const Piece*> continuing;
    for (const Piece& piece : image.pieces) {
        if (piece.blocks && piece.top < room - kEpsilon && piece.contentBottom() > room + kEpsilon) {
            continuing.push_back(&piece);
        }
    }
    auto isTitle = [&](const Piece& piece) {
        for (const Piece* list : continuing) {
            // A title starts higher than the list and overlaps it sideways. An object at top 0
            // spanning 0 to 200 is a title of a list at top 20 spanning 50 to 300; one spanning
            // 310 to 400 is not.
            if (piece.top < list->top - kEpsilon && piece.left < list->right - kEpsilon &&
                piece.right > list->left + kEpsilon) {
                return true;
            }
        }
        return false;
    };
    // Vertical lines are left out because they often run to the foot of the band, which would hide
    // the blank room below the lists that the tail has to keep.
    double contentEnd = 0;
    for (const Piece& piece : image.pieces) {
        if (!piece.verticalLine) {
            contentEnd = std::max(contentEnd, piece.contentBottom());
        }
    }
    // How far what lies wholly below the break moves: up by `room`, or less when continued rows moved
    // down under their repeated titles.
    double below = -room;
    // Pieces below the break wait here, because how far they move is known only after each list
    // has been split.
    std::vector<Piece> lower;
    struct Continued {
        Piece line;
        bool toBottom;
    };
    std::vector<Continued> lines;
    for (const Piece& piece : image.pieces) {
        const double bottom = piece.contentBottom();
        if (bottom <= room + kEpsilon) {
            out.head.pieces.push_back(piece);
            // A title of a continuing list goes into both parts and keeps its position, so it
            // prints again above the remaining rows. It does not count as progress, and neither
            // does a vertical line.
            if (piece.blocks || piece.verticalLine || !isTitle(piece)) {
                out.progress = out.progress || !piece.verticalLine;
            } else {
                out.tail.pieces.push_back(piece);
            }
            continue;
        }
        if (piece.top >= room - kEpsilon) {
            lower.push_back(piece);
            continue;
        }
        // A line from 10 to 90 broken at 60 prints from 10 to 60 in the head and from 0 to 30 in
        // the tail.
        if (piece.verticalLine) {
            Piece first = piece;
            setLine(first, piece.top, room);
            out.head.pieces.push_back(std::move(first));
            Piece rest = piece;
            setLine(rest, 0, bottom - room);
            // A line that reached the foot of the band must reach the foot of the tail too. The
            // tail's height is not known yet, so this is noted here and applied at the end.
            lines.push_back({std::move(rest), piece.bottom >= image.height - kEpsilon});
            continue;
        }
        if (piece.blocks) {
            const std::vector<Block>& blocks = *piece.blocks;
            Piece first = piece;
            Piece rest = piece;
            first.blocks->clear();
            rest.blocks->clear();
            const Block* header = nullptr;
            std::size_t i = 0;
            // Blocks are stacked from top to bottom, so the first one that ends below the break
            // and those after it make up the rest. The latest header passed on the way is the one
            // whose rows are being interrupted.
            for (; i < blocks.size() && blocks[i].bottom <= room + kEpsilon; ++i) {
                first.blocks->push_back(blocks[i]);
                if (blocks[i].header) {
                    header = &blocks[i];
                } else if (!blocks[i].items.empty()) {
                    // Only a block with content counts as progress, so a list of which just the
                    // column titles fit does not hold its place on this page by itself.
                    out.progress = true;
                }
            }
            first.bottom = std::min(piece.bottom, room);
            // The rest of the list starts at the list's own top, which leaves room above it for
            // the repeated titles.
            double y = piece.top;
            // The header is not repeated when the next block is a header itself, which would print
            // two sets of column titles in a row. It is wrapped in a Piece so that shift can move
            // it.
            if (header && i < blocks.size() && !blocks[i].header) {
                Piece again;
                again.blocks = std::vector<Block>{*header};
                again.shift(y - header->top);
                y += header->bottom - header->top;
                rest.blocks->push_back(std::move(again.blocks->front()));
            }
            // Say the list and its header start at 20, the header is 10 high, and the first
            // remaining row starts at 90. The header is repeated at 20, the row goes to 30, and dy
            // is -60.
            const double dy = i < blocks.size() ? y - blocks[i].top : 0;
            Piece moved;
            moved.blocks = std::vector<Block>(blocks.begin() + static_cast<std::ptrdiff_t>(i), blocks.end());
            moved.shift(dy);
            for (Block& block : *moved.blocks) {
                rest.blocks->push_back(std::move(block));
            }
            // bottom is reset to the top first, because contentBottom never returns less than
            // bottom and the old value would hide where the remaining rows end.
            rest.bottom = rest.top;
            rest.bottom = rest.contentBottom();
            // The largest dy is the smallest move up, so objects below clear the longest
            // continuation. With room 100 and dy -60 they move up by 60, not by 100.
            below = std::max(below, dy);
            out.head.pieces.push_back(std::move(first));
            out.tail.pieces.push_back(std::move(rest));
            continue;
        }
        if (piece.memo && piece.memo->splittable) {
            // The room is counted from the memo's own top: with a break at 100 and a memo starting
            // at 30, its first part gets 70.
            if (auto parts = splitMemo(*piece.memo, room - piece.top)) {
                Piece first;
                first.top = piece.top;
                first.bottom = room;
                first.left = piece.left;
                first.right = piece.right;
                first.memo = std::move(parts->first);
                out.head.pieces.push_back(std::move(first));
                Piece second;
                second.top = 0;
                second.bottom = parts->second.text.box.h;
                second.left = piece.left;
                second.right = piece.right;
                second.memo = std::move(parts->second);
                out.tail.pieces.push_back(std::move(second));
                out.progress = true;
            } else {
                // No line fits above the break, so the memo goes whole to the top of the tail.
                // This does not count as progress; otherwise an empty head could be printed again
                // and again.
                Piece moved = piece;
                moved.shift(-piece.top);
                out.tail.pieces.push_back(std::move(moved));
            }
            continue;
        }
        // A picture or an object that does not grow, across the break: it stays where it starts.
        out.head.pieces.push_back(piece);
        out.progress = true;
    }
    for (Piece& piece : lower) {
        // With below at -100, an object that started at 120 prints at 20 in the tail.
        piece.shift(below);
        out.tail.pieces.push_back(std::move(piece));
    }
    double tailEnd = 0;
    for (const Piece& piece : out.tail.pieces) {
        tailEnd = std::max(tailEnd, piece.contentBottom());
    }
    if (!continuing.empty()) {
        // The room the band leaves under its lists stays under their continuation.
        out.tail.height = tailEnd + std::max(0.0, image.height - contentEnd);
    } else if (!out.tail.pieces.empty() || !lines.empty()) {
        // Without a list, the rest of the band's own height is kept too: a band 150 high broken at
        // 100 leaves at least 50, even if its content ends sooner. With nothing left to print, the
        // height stays 0.
        out.tail.height = std::max(tailEnd, image.height - room);
    }
    // Lines come last because those that reach the foot take the tail's final height. A line that
    // ends elsewhere can still make the tail taller.
    for (Continued& c : lines) {
        if (c.toBottom) {
            setLine(c.line, 0, out.tail.height);
        }
        out.tail.height = std::max(out.tail.height, c.line.bottom);
        out.tail.pieces.push_back(std::move(c.line));
    }
    return out;
}

// Whether a text sits in its box as the reader expects: no word broken between lines, a text that does
// not wrap within the width, and more lines than one only when the box is tall enough for them.
bool sitsInBox(const TextItem& item) {
    const TextExtent e = TextLayout::measure(item);
    if (e.brokenWord) {
        return false;
    }
    if (!item.wordWrap && e.width > item.box.w + kEpsilon) {
        return false;
    }
    return e.lineCount <= 1 || e.height <= item.box.h + kEpsilon;
}

// A text too big for its fixed box is made smaller, down to kMinFontSize, and when that is not enough
// it is cut where it still fits and ends with an ellipsis. So an amount never wraps inside its digits
// and a long name never runs over the next row.
void fitToBox(TextItem& item) {
    // A box without a size (a memo placed but never sized) has nothing to fit into.
    if (item.text.isEmpty() || item.box.w <= 0 || item.box.h <= 0 || sitsInBox(item)) {
        return;
    }
    const double designed = item.font.size;
    // A text designed below the minimum keeps its size. The step count is then zero, and the
    // function goes straight to cutting.
    const double smallest = std::min(designed, kMinFontSize);
    // From size 10 down to 8 this gives 8 steps: 9.75, 9.5 and so on to 8. Taking kEpsilon off
    // keeps a rounding error in the division from adding a ninth.
    const int steps = static_cast<int>(std::ceil((designed - smallest) / kFontStep - kEpsilon));
    for (int step = 1; step <= steps; ++step) {
        item.font.size = std::max(designed - step * kFontStep, smallest);
        if (sitsInBox(item)) {
            return;
        }
    }
    item.font.size = smallest;
    // Where the text may be cut: between characters, outside formatting tags and surrogate pairs.
    const QString text = item.text;
    std::vector<qsizetype> cuts;
    bool inTag = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (item.formatTags && text[i] == QLatin1Char('<')) {
            inTag = true;
        }
        // In "<b>ab" with tags on, the cuts are 3 and 4. The flag is cleared only after this test,
        // so the closing bracket is no cut but the character after it is.
        if (!inTag && !text[i].isLowSurrogate()) {
            cuts.push_back(i);
        }
        if (item.formatTags && text[i] == QLatin1Char('>')) {
            inTag = false;
        }
    }
    // Blanks before the cut are dropped so that the ellipsis touches the last word: "net total"
    // cut at 4 gives "net" and the ellipsis.
    auto cutAt = [&](qsizetype at) {
        QString head = text.left(at);
        while (!head.isEmpty() && head.back().isSpace()) {
            head.chop(1);
        }
        return head + kEllipsis;
    };
    // best starts at the first cut, so when nothing fits the shortest form is used. Like the
    // search in splitMemo, this relies on longer texts needing more room.
    qsizetype lo = 0, hi = static_cast<qsizetype>(cuts.size()) - 1, best = 0;
    while (lo <= hi) {
        const qsizetype mid = (lo + hi) / 2;
        item.text = cutAt(cuts[static_cast<std::size_t>(mid)]);
        if (sitsInBox(item)) {
            best = mid;
            lo = mid + 1;
        } else {
            hi = mid - 1;
        }
    }
    // item.text still holds the last trial, which may be one that failed, so the best cut is
    // applied again. There are no cuts when the text opens with a tag bracket that is never
    // closed.
    item.text = cuts.empty() ? QString(kEllipsis) : cutAt(cuts[static_cast<std::size_t>(best)]);
}

// Items before from are left alone, so place can stamp the ones it has just added without going
// over the whole sheet again.
void replaceMarks(std::vector<PageItem>& items, std::size_t from, const QString& mark, const QString& value) {
    for (std::size_t i = from; i < items.size(); ++i) {
        if (auto* text = std::get_if<TextItem>(&items[i])) {
            if (text->text.contains(QChar(0xE000))) {
                text->text.replace(mark, value);
            }
        }
    }
}

} // namespace

// Holds the state of one preparation. Neither run resets the counters, sheets or outline, so each
// preparation needs a new Preparer. It is also the ExpressionContext behind templates and
// conditions, which is how they see the current record, the record count and the page marks.
class Preparer final : public ExpressionContext {
public:
    explicit Preparer(Report& report) : report_(report) {}

    PreparedReport run(bool clearLastReport, const PreparedReport& previous);
    // Walks the report handing each finished page to sink; returns the page count.
    int run(PageSink& sink);

    rtl::Variant variable(const QString& name) override;
    rtl::Variant field(const QString& dataSet, const QString& fieldName) override;

private:
    // A page being filled. Page numbers are already in its items, but kTotalMark may still be
    // there.
    struct Sheet {
        PageSetup setup;
        std::vector<PageItem> items;
    };
    class PageFlow;

    void checkBindings() const;
    void printPage(ReportPage& page, Sink& sink);
    void printDataBand(Band& band, const std::vector<Band*>& details, Sink& sink);
    std::optional<Placement> printChain(Band& band, Sink& sink);
    std::optional<Placement> printBand(Band& band, Sink& sink);
    BandImage renderBand(Band& band);
    Piece renderMemo(const MemoObject& memo, const Band& band);
    Piece renderPicture(const PictureObject& picture);
    QString evaluateText(const ReportComponent& owner, const QString& text, const QString& format);
    QString formatValue(const rtl::Variant& value, const QString& format) const;
    void runScript(ReportComponent& component);
    data::TDataSet* dataSetOf(const QString& name, const ReportComponent& user) const;
    bool detailsEmpty(const std::vector<Band*>& details) const;
    // The one-based number of the sheet being filled: pages kept from before, pages handed out and
    // sheets still held. Appending to 3 pages with 2 sheets open gives 5, and so does a sink that
    // has taken 4 with one open.
    int pageNumber() const { return pageOffset_ + sheetsDone_ + static_cast<int>(sheets_.size()); }
    void walk();
    // Hands the sheets laid out to the sink (when there is one).
    void flushSheets();
    void flushOutline(bool all);

    // Page flow.
    void startPage();
    Placement place(const BandImage& image);

    Report& report_;
    ReportPage* page_ = nullptr; // the main page printing
    std::vector<Sheet> sheets_;
    PageSink* sink_ = nullptr; // set: finished sheets go there and leave sheets_
    int sheetsDone_ = 0;       // sheets handed to the sink
    int pageOffset_ = 0;
    // Positions are measured from the top of the sheet: cursor_ is where the next band starts and
    // bottom_ is where the bottom margin begins.
    double cursor_ = 0;
    double bottom_ = 0;
    double bodyTop_ = 0; // where bands start on the sheet, under the page header
    double left_ = 0;
    // Bands of the page header do not set it, so a page with nothing but its header still counts
    // as empty.
    bool pageHasData_ = false;
    bool inPageHeader_ = false;
    // A stack with one record counter per data band in progress. A detail band or a sub-report
    // counts on its own, and the outer count comes back when it ends.
    std::vector<int> lines_;
    std::deque<OutlineEntry> outline_; // with a sink: the entries not handed out yet
    rtl::TDateTime date_ = 0;
    QString time_;
    // Keyed by the source text, so a memo printed for a thousand records is parsed once. A text
    // that changes between records simply gets another entry.
    std::unordered_map<QString, TextTemplate> templates_;
    std::unordered_map<QString, Expression> conditions_;
    // startPage prints the page headers through it. It points to a local of walk, so it can be
    // used only while walk runs.
    PageFlow* flow_ = nullptr;
};

// Keeps no positions of its own: put and startPage both work on the Preparer's cursor_, bottom_
// and pageHasData_, so a page started halfway through a band is seen at once.
class Preparer::PageFlow final : public Sink {
public:
    explicit PageFlow(Preparer& p) : p_(p) {}
    double width() const override { return p_.page_->printableWidth(); }
    bool hasData() const override { return p_.pageHasData_; }
    void newPage() override { p_.startPage(); }

    Placement put(BandImage image, const Band& band) override {
        // Header bands print from inside startPage. If they went through the page-break logic
        // below, a header that did not fit would start another page, which would print the header
        // again, and so on.
        if (p_.inPageHeader_) {
            return p_.place(image);
        }
        if (image.height <= p_.bottom_ - p_.cursor_ + kEpsilon) {
            p_.pageHasData_ = true;
            return p_.place(image);
        }
        // The height of an empty page counts from below its header: with bodyTop_ at 100 and
        // bottom_ at 1000, a band over 900 high is too tall for it.
        const bool tallerThanPage = image.height > p_.bottom_ - p_.bodyTop_ + kEpsilon;
        if (!band.AllowSplit && !tallerThanPage) {
            // On an empty page a new one would give no more room, so the band is placed where it
            // is.
            if (p_.pageHasData_) {
                p_.startPage();
            }
            // Set after startPage, which clears it.
            p_.pageHasData_ = true;
            return p_.place(image);
        }
        // A band that may split does so where the page ends; one taller than a whole page would split on
        // any page, so it starts where it is and continues over as many pages as it needs.
        std::optional<Placement> first;
        while (true) {
            const double room = p_.bottom_ - p_.cursor_;
            if (image.height <= room + kEpsilon) {
                const Placement at = p_.place(image);
                p_.pageHasData_ = true;
                return first.value_or(at);
            }
            // An earlier band printed as it was may have pushed the cursor past bottom_, which
            // makes the room negative. The break then falls at 0.
            Split parts = splitImage(image, std::max(0.0, room));
            if (!parts.progress) {
                // The same image is tried again on a new page. That page has no data, so a second
                // failure goes on to the branch below and the loop cannot start pages forever.
                if (p_.pageHasData_) {
                    p_.startPage();
                    continue;
                }
                // Not one line or row fits an empty page: it prints as it is.
                const Placement at = p_.place(image);
                p_.pageHasData_ = true;
                return first.value_or(at);
            }
            // A single growing memo 2500 high, with 300 left on this page and 900 on the ones
            // after it, prints as 300, 900, 900 and 400.
            const Placement at = p_.place(parts.head);
            // Only the first part is remembered, so an outline entry points to the page where the
            // record begins.
            if (!first) {
                first = at;
            }
            p_.startPage();
            image = std::move(parts.tail);
            if (image.pieces.empty()) {
                return first.value_or(Placement{});
            }
        }
    }

private:
    Preparer& p_;
};

void Preparer::startPage() {
    // pageNumber() still counts the pages before the new one, so exactly kMaxPages are allowed.
    // Pages kept from an earlier preparation count towards the limit.
    if (pageNumber() >= kMaxPages) {
        throw rtl::Exception(QStringLiteral("El reporte pasa de %1 páginas.").arg(kMaxPages));
    }
    // Nothing goes back to a finished sheet: bands only print on the current one.
    flushSheets();
    Sheet sheet;
    sheet.setup = page_->setup();
    sheets_.push_back(std::move(sheet));
    const PageSetup& s = sheets_.back().setup;
    cursor_ = s.margins.top;
    bottom_ = s.height - s.margins.bottom;
    left_ = s.margins.left;
    pageHasData_ = false;
    const bool wasInHeader = inPageHeader_;
    inPageHeader_ = true;
    for (const auto& band : page_->Bands()) {
        if (band->Kind == BandKind::PageHeader) {
            printChain(*band, *flow_);
        }
    }
    inPageHeader_ = wasInHeader;
    // Read from the cursor once the headers have printed, because their height can change from
    // page to page with scripts and growing content.
    bodyTop_ = cursor_;
}

Placement Preparer::place(const BandImage& image) {
    std::vector<PageItem>& items = sheets_.back().items;
    const std::size_t from = items.size();
    for (const Piece& piece : image.pieces) {
        piece.appendTo(items, left_, cursor_);
    }
    // This is the first moment the band's page is certain. The number goes in now, before the
    // sheet can be handed to a sink.
    replaceMarks(items, from, kPageMark, QString::number(pageNumber()));
    // A zero-based index within this preparation: with 4 sheets handed out and one open it is 4,
    // the fifth page.
    const Placement at{sheetsDone_ + static_cast<int>(sheets_.size()) - 1, cursor_};
    // The cursor may pass bottom_ when an oversized image is placed as it is. The next band then
    // finds no room and goes to a new page.
    cursor_ += image.height;
    return at;
}

void Preparer::walk() {
    // Both checks come before the first sheet, so a faulty template fails before a sink has
    // received a page.
    report_.Validate();
    checkBindings();
    // Read once, so that the date and time are the same on the first page and the last, however
    // long the preparation takes.
    const rtl::TDateTime now = rtl::Now();
    date_ = rtl::DateOf(now);
    time_ = rtl::TimeToStr(now);
    PageFlow flow(*this);
    flow_ = &flow;
    for (const auto& page : report_.Pages()) {
        // These pages print only where a sub-report object names them.
        if (page->SubReportOnly) {
            continue;
        }
        page_ = page.get();
        // Each main page begins on a new sheet, and gets one with its page header even when its
        // bands print nothing. page_ has to be set first, because startPage takes the margins and
        // the header bands from it.
        startPage();
        printPage(*page, flow);
    }
    flow_ = nullptr;
}

void Preparer::flushSheets() {
    // Without a sink the sheets stay in sheets_ until the end, when the total is known and can be
    // written into them.
    if (!sink_) {
        return;
    }
    const std::size_t done = sheets_.size();
    for (std::size_t i = 0; i < done; ++i) {
        PageBuilder page(sheets_[i].setup);
        for (PageItem& item : sheets_[i].items) {
            page.add(std::move(item));
        }
        // Counted before the sink sees it, so that a sink that stops here leaves a consistent count.
        ++sheetsDone_;
        sink_->addPage(page.build());
        // Outline entries follow the page they point to, so the receiver already holds that page
        // when an entry arrives.
        flushOutline(false);
        sink_->pageDone();
    }
    sheets_.erase(sheets_.begin(), sheets_.begin() + static_cast<std::ptrdiff_t>(done));
}

void Preparer::flushOutline(bool all) {
    // In the order they were made, each once its page is out.
    while (!outline_.empty() && (all || outline_.front().pageIndex < sheetsDone_)) {
        const OutlineEntry entry = std::move(outline_.front());
        outline_.pop_front();
        sink_->addOutline(entry);
    }
}

int Preparer::run(PageSink& sink) {
    sink_ = &sink;
    walk();
    // startPage hands out a sheet only when the next one begins, so the last sheet is still
    // waiting here.
    flushSheets();
    flushOutline(true);
    // No sheets are held any more, so this is the number handed out. Pages that print the count
    // left with kTotalMark in them, and the receiver can now pass this result to
    // ResolveTotalPages.
    return pageNumber();
}

PreparedReport Preparer::run(bool clearLastReport, const PreparedReport& previous) {
    if (!clearLastReport) {
        // Set before the walk, because page numbers and outline positions are worked out while
        // bands print. After 3 earlier pages the first new sheet is page 4 with index 3.
        pageOffset_ = previous.pageCount();
    }
    walk();

    ReportBuilder builder;
    if (!clearLastReport) {
        // Earlier pages go in first, so that the indexes in both outlines hold. Their total was
        // written when they were prepared, and it stays as it was.
        for (const auto& page : previous.pages()) {
            builder.addPage(page);
        }
        for (const OutlineEntry& entry : previous.outline()) {
            builder.addOutline(entry.title, entry.pageIndex, entry.y);
        }
    }
    // The total includes the earlier pages, so 2 sheets appended to 3 pages print 5.
    const QString total = QString::number(pageNumber());
    for (Sheet& sheet : sheets_) {
        replaceMarks(sheet.items, 0, kTotalMark, total);
        PageBuilder page(sheet.setup);
        for (PageItem& item : sheet.items) {
            page.add(std::move(item));
        }
        builder.addPage(page.build());
    }
    for (const OutlineEntry& entry : outline_) {
        builder.addOutline(entry.title, entry.pageIndex, entry.y);
    }
    return builder.build();
}

void Preparer::checkBindings() const {
    for (const auto& page : report_.Pages()) {
        for (const auto& band : page->Bands()) {
            std::vector<const ReportComponent*> all{band.get()};
            for (const auto& object : band->Objects()) {
                all.push_back(object.get());
            }
            for (const ReportComponent* c : all) {
                // Checked for the band and its objects alike, on sub-report pages too, so a
                // misspelt routine is found even where no record would have reached it.
                if (!c->OnBeforePrint.isEmpty() && !report_.HasScript(c->OnBeforePrint)) {
                    throw rtl::Exception(
                        QStringLiteral("La rutina \"%1\" de \"%2\" no está registrada en el reporte.")
                            .arg(c->OnBeforePrint, c->Name));
                }
            }
            if (band->isDataBand() && !band->DataSet.isEmpty()) {
                // Called only for its exception; the result is not needed here.
                dataSetOf(band->DataSet, *band);
            }
            for (const auto& object : band->Objects()) {
                if (object->kind() == ComponentKind::Picture) {
                    const auto& picture = static_cast<const PictureObject&>(*object);
                    if (!picture.DataSet.isEmpty()) {
                        dataSetOf(picture.DataSet, picture);
                    }
                }
            }
        }
    }
}

data::TDataSet* Preparer::dataSetOf(const QString& name, const ReportComponent& user) const {
    const ReportDataSet* ds = report_.FindDataSet(name);
    // A name registered with a null dataset is treated like an unknown one, so callers get a
    // pointer they can use without testing it.
    if (!ds || !ds->dataSet) {
        throw rtl::Exception(
            QStringLiteral("El conjunto de datos \"%1\" de \"%2\" no está registrado en el reporte.")
                .arg(name, user.Name));
    }
    return ds->dataSet;
}

// Page headers are not printed here: startPage prints them on every sheet of a main page.
void Preparer::printPage(ReportPage& page, Sink& sink) {
    // Data bands in page order: a master band with the detail bands that follow it.
    std::vector<std::pair<Band*, std::vector<Band*>>> levels;
    for (const auto& band : page.Bands()) {
        // Bands in the order master M1, details D1 and D2, master M2 give M1 with D1 and D2, then
        // M2 alone. A detail band with no master before it takes the master's place, and later
        // details go under it.
        if (band->Kind == BandKind::MasterData || (band->Kind == BandKind::DetailData && levels.empty())) {
            levels.emplace_back(band.get(), std::vector<Band*>{});
        } else if (band->Kind == BandKind::DetailData) {
            levels.back().second.push_back(band.get());
        }
    }
    // Headers, footers and child bands are not in the list: they print when a data band or another
    // band names them.
    for (auto& [band, details] : levels) {
        printDataBand(*band, details, sink);
    }
}

bool Preparer::detailsEmpty(const std::vector<Band*>& details) const {
    for (const Band* detail : details) {
        // A detail band without a dataset prints once for each master record, so the record has
        // something to show.
        if (detail->DataSet.isEmpty()) {
            return false;
        }
        const data::TDataSet* ds = dataSetOf(detail->DataSet, *detail);
        if (ds->Active() && !ds->IsEmpty()) {
            return false;
        }
    }
    return true;
}

void Preparer::printDataBand(Band& band, const std::vector<Band*>& details, Sink& sink) {
    data::TDataSet* ds = band.DataSet.isEmpty() ? nullptr : dataSetOf(band.DataSet, band);
    // Rewound on every call, because the walk before left the dataset at its end. A detail band
    // comes here once per master record. Nothing here filters its records, so the dataset itself
    // has to follow the master.
    if (ds && ds->Active()) {
        ds->First();
    }
    ReportPage& page = *band.page();
    Band* header = band.Header.isEmpty() ? nullptr : page.FindBand(band.Header);
    Band* footer = band.Footer.isEmpty() ? nullptr : page.FindBand(band.Footer);
    const bool empty = ds && (!ds->Active() || ds->Eof());
    if (empty) {
        if (band.PrintIfDetailEmpty) {
            if (header) {
                printChain(*header, sink);
            }
            if (footer) {
                printChain(*footer, sink);
            }
        }
        return;
    }
    // Pushed after the early return above, so that each push is matched by the pop at the end.
    lines_.push_back(0);
    bool printed = false;
    while (true) {
        // A skipped record is not counted either: of three records where the second has no
        // details, the other two get line numbers 1 and 2.
        if (details.empty() || band.PrintIfDetailEmpty || !detailsEmpty(details)) {
            ++lines_.back();
            if (band.StartNewPage && sink.hasData()) {
                sink.newPage();
            }
            // The header waits for the first record that prints, which may not be the first one
            // read. When all records are skipped, neither header nor footer appears.
            if (!printed && header) {
                printChain(*header, sink);
            }
            printed = true;
            const std::optional<Placement> at = printChain(band, sink);
            // There is no placement when a script hid the band, and the page is negative inside a
            // sub-report. In both cases the outline gets no entry.
            if (at && at->page >= 0 && !band.OutlineText.isEmpty()) {
                // Evaluated before the details print and before Next, while the dataset is still
                // on this record.
                QString title = evaluateText(band, band.OutlineText, QString());
                // The number comes from where the band started, because its child bands may
                // already have moved on to a later page. The index is zero-based, hence the 1.
                title.replace(kPageMark, QString::number(pageOffset_ + at->page + 1));
                outline_.push_back(OutlineEntry{title, pageOffset_ + at->page, at->y});
            }
            for (Band* detail : details) {
                // Details are passed no details of their own, so a page has two levels. Deeper
                // nesting takes a sub-report.
                printDataBand(*detail, {}, sink);
            }
            if (footer && band.FooterAfterEach) {
                printChain(*footer, sink);
            }
        }
        if (!ds) {
            break;
        }
        ds->Next();
        if (ds->Eof()) {
            break;
        }
    }
    // printed is tested so that a band whose records were all skipped does not end with a footer
    // that has no rows above it.
    if (footer && !band.FooterAfterEach && printed) {
        printChain(*footer, sink);
    }
    // Popped only after the footer, which can therefore still print the number of records through
    // LINE.
    lines_.pop_back();
}

std::optional<Placement> Preparer::printChain(Band& band, Sink& sink) {
    const std::optional<Placement> at = printBand(band, sink);
    if (!at) {
        return at; // a hidden band hides its children too
    }
    Band* child = band.Child.isEmpty() ? nullptr : band.page()->FindBand(band.Child);
    // The steps are bounded by the number of bands on the page, so Child names that form a ring
    // cannot keep this loop running forever.
    for (std::size_t steps = 0; child && steps <= band.page()->Bands().size(); ++steps) {
        // A hidden child ends the chain, so the bands linked after it do not print either.
        if (!printBand(*child, sink)) {
            break;
        }
        child = child->Child.isEmpty() ? nullptr : band.page()->FindBand(child->Child);
    }
    return at;
}

std::optional<Placement> Preparer::printBand(Band& band, Sink& sink) {
    // The script runs before Visible is read and before the band is rendered, so what it changes
    // applies to this very print.
    runScript(band);
    if (!band.Visible) {
        return std::nullopt;
    }
    // The band is rendered in full before the sink picks its page. This is why page numbers travel
    // as marks.
    return sink.put(renderBand(band), band);
}

void Preparer::runScript(ReportComponent& component) {
    if (component.OnBeforePrint.isEmpty()) {
        return;
    }
    const Report::ScriptRoutine* routine = report_.findScript(component.OnBeforePrint);
    if (!routine) {
        throw rtl::Exception(QStringLiteral("La rutina \"%1\" de \"%2\" no está registrada en el reporte.")
                                 .arg(component.OnBeforePrint, component.Name));
    }
    // The record count is 0 outside data bands, as in a page header. The page number is that of
    // the open sheet; the band has no place yet and may land on the next one.
    ScriptContext context(report_, component, *this, lines_.empty() ? 0 : lines_.back(), pageNumber());
    try {
        (*routine)(context);
    } catch (const rtl::Exception& e) {
        throw rtl::Exception(QStringLiteral("Error en la rutina \"%1\" de \"%2\": %3")
                                 .arg(component.OnBeforePrint, component.Name, e.Message()));
    }
}

BandImage Preparer::renderBand(Band& band) {
    BandImage image;
    // Holds an index rather than a pointer, because pieces grows while the objects are rendered
    // and its elements may move in memory.
    struct Stretchy {
        std::size_t piece;
        const ReportObject* object;
    };
    std::vector<Stretchy> toBottom;
    for (const auto& object : band.Objects()) {
        // Scripts run for hidden objects too, so a routine can show for one record what it hid for
        // another.
        runScript(*object);
        if (!object->Visible) {
            continue;
        }
        switch (object->kind()) {
        case ComponentKind::Memo: {
            const auto& memo = static_cast<const MemoObject&>(*object);
            image.pieces.push_back(renderMemo(memo, band));
            // These memos reach down to the foot of the band, which is known only after the other
            // objects have been rendered.
            if (memo.Stretch == StretchMode::MaxHeight) {
                toBottom.push_back({image.pieces.size() - 1, object.get()});
            }
            break;
        }
        case ComponentKind::Picture:
            image.pieces.push_back(renderPicture(static_cast<const PictureObject&>(*object)));
            break;
        case ComponentKind::Line: {
            const auto& line = static_cast<const LineObject&>(*object);
            LineItem item{line.Left,
                          line.Top,
                          line.Left + line.Width,
                          line.Top + line.Height,
                          line.LineWidth,
                          line.LineColor,
                          line.Style == FrameStyle::Double ? LineStyle::Double : LineStyle::Solid};
            Piece piece;
            piece.top = line.Top;
            piece.bottom = line.Top + line.Height;
            // A line's width may be negative, so its two ends are ordered here; isTitle expects
            // left not to exceed right.
            piece.left = std::min(item.x1, item.x2);
            piece.right = std::max(item.x1, item.x2);
            piece.verticalLine = line.Width == 0 && line.Height > 0;
            piece.items.emplace_back(item);
            image.pieces.push_back(std::move(piece));
            if (line.Stretch != StretchMode::None && line.Width == 0) {
                toBottom.push_back({image.pieces.size() - 1, object.get()});
            }
            break;
        }
        case ComponentKind::SubReport: {
            const auto& sub = static_cast<const SubReportObject&>(*object);
            ReportPage* page = report_.FindPage(sub.Page);
            RegionSink region(sub.Width);
            // The whole sub-report is laid out now, while the band around it has no place yet.
            // Breaks between its rows are therefore left to splitImage.
            printPage(*page, region);
            Piece piece;
            piece.left = sub.Left;
            piece.right = sub.Left + sub.Width;
            piece.blocks = std::move(region.blocks());
            for (Block& block : *piece.blocks) {
                // The sideways move is made item by item because Piece::shift only moves
                // vertically.
                for (PageItem& item : block.items) {
                    translate(item, sub.Left, 0);
                }
            }
            // Shifted before top and bottom are set, since shift would move those as well and
            // count sub.Top twice.
            piece.shift(sub.Top);
            piece.top = sub.Top;
            // In a stretched band, a box 50 high with 80 of rows ends 80 below its top. In a fixed
            // band it keeps its 50, and the rows may run past it.
            piece.bottom = sub.Top + (band.Stretched ? std::max(sub.Height, region.height()) : sub.Height);
            image.pieces.push_back(std::move(piece));
            break;
        }
        case ComponentKind::Band:
            break;
        }
    }
    // The designed height is the minimum: content can make a stretched band taller, never shorter.
    double height = band.Height;
    if (band.Stretched) {
        for (const Piece& piece : image.pieces) {
            height = std::max(height, piece.bottom);
        }
    }
    // Second pass, with the height settled. In a band designed at 20 where one memo at the top
    // grew to 45, a MaxHeight memo starting at 5 becomes 40 high and ends level with it.
    for (const Stretchy& s : toBottom) {
        Piece& piece = image.pieces[s.piece];
        const double h = std::max(0.0, height - piece.top);
        piece.bottom = height;
        if (piece.memo) {
            piece.memo->text.box.h = h;
            if (piece.memo->rect) {
                piece.memo->rect->box.h = h;
            }
        } else if (auto* line = std::get_if<LineItem>(&piece.items.front())) {
            line->y2 = line->y1 + h;
        }
    }
    image.height = height;
    return image;
}

Piece Preparer::renderMemo(const MemoObject& memo, const Band& band) {
    TextItem text;
    text.box = Box{memo.Left, memo.Top, memo.Width, memo.Height};
    // The display format applies to the results of expressions. Without AllowExpressions the text
    // prints exactly as written and the format is not used.
    text.text = memo.AllowExpressions ? evaluateText(memo, memo.Text, memo.DisplayFormat) : memo.Text;
    text.formatTags = memo.AllowHTMLTags;
    text.font = memo.TextFont;
    text.color = memo.FontColor;
    text.halign = memo.HorzAlign;
    text.valign = memo.VertAlign;
    text.wordWrap = memo.WordWrap;

    std::optional<Color> fill = memo.Fill;
    if (!memo.HighlightCondition.isEmpty()) {
        try {
            auto it = conditions_.find(memo.HighlightCondition);
            if (it == conditions_.end()) {
                it = conditions_.emplace(memo.HighlightCondition, Expression::parse(memo.HighlightCondition))
                         .first;
            }
            const rtl::Variant on = it->second.evaluate(*this);
            // A condition that comes out empty or null, as a comparison with a null field may,
            // counts as false and leaves the normal fill.
            if (!on.isEmptyOrNull() && on.toBool()) {
                fill = memo.HighlightColor;
            }
        } catch (const rtl::Exception& e) {
            throw rtl::Exception(
                QStringLiteral("Error en la condición de \"%1\": %2").arg(memo.Name, e.Message()));
        }
    }
    // Growing needs the consent of both band and memo. ActualHeight may also shrink the box:
    // designed at 30 with text that needs 12, it becomes 12, while the other modes keep 30.
    if (band.Stretched && memo.Stretch != StretchMode::None) {
        const double measured = TextLayout::measure(text, text.box.w).height;
        text.box.h = memo.Stretch == StretchMode::ActualHeight ? measured : std::max(memo.Height, measured);
    } else {
        fitToBox(text);
    }
    MemoPiece piece;
    // Built after the text box has its final height, so that frame and fill match the grown or
    // shrunken box.
    if (fill || memo.FrameLines.sides != SideNone) {
        piece.rect = RectItem{text.box,
                              memo.FrameLines.sides,
                              memo.FrameLines.width,
                              memo.FrameLines.color,
                              memo.FrameLines.style == FrameStyle::Double,
                              fill};
    }
    piece.splittable = memo.Stretch != StretchMode::None && memo.WordWrap;
    piece.text = std::move(text);
    // The extents are read from piece.text because text has been moved from.
    Piece out;
    out.top = piece.text.box.y;
    out.bottom = piece.text.box.y + piece.text.box.h;
    out.left = piece.text.box.x;
    out.right = piece.text.box.x + piece.text.box.w;
    out.memo = std::move(piece);
    return out;
}

Piece Preparer::renderPicture(const PictureObject& picture) {
    std::shared_ptr<const ImageRef> image = picture.Picture;
    if (!picture.DataSet.isEmpty()) {
        // A picture bound to a dataset does not fall back on its fixed image: a null or empty
        // field prints nothing, instead of an image that belongs to no record.
        image.reset();
        const ReportDataSet* rds = report_.FindDataSet(picture.DataSet);
        data::TField* f = rds && rds->dataSet ? rds->dataSet->FindField(picture.DataField) : nullptr;
        if (!f) {
            throw rtl::Exception(QStringLiteral("Error en \"%1\": campo desconocido %2.\"%3\".")
                                     .arg(picture.Name, picture.DataSet, picture.DataField));
        }
        if (!f->IsNull()) {
            const QByteArray bytes = f->AsBytes();
            if (!bytes.isEmpty()) {
                image = ImageRef::fromBytes(bytes);
            }
        }
    }
    Piece piece;
    piece.top = picture.Top;
    piece.bottom = picture.Top + picture.Height;
    piece.left = picture.Left;
    piece.right = picture.Left + picture.Width;
    // Without an image the piece still has its extent, so a stretched band leaves the same room
    // for a record with no picture.
    if (image) {
        piece.items.emplace_back(ImageItem{Box{picture.Left, picture.Top, picture.Width, picture.Height},
                                           image, picture.Center, picture.KeepAspect, picture.Stretch});
    }
    return piece;
}

QString Preparer::evaluateText(const ReportComponent& owner, const QString& text, const QString& format) {
    try {
        // The template is parsed on first use only; the expressions in it are evaluated again for
        // each print.
        auto it = templates_.find(text);
        if (it == templates_.end()) {
            it = templates_.emplace(text, TextTemplate::parse(text)).first;
        }
        QString out;
        for (const TextTemplate::Part& part : it->second.parts()) {
            if (part.expression.isNull()) {
                out += part.literal;
            } else {
                // The format is applied to each expression separately, so literal text around two
                // amounts does not get in its way.
                out += formatValue(part.expression.evaluate(*this), format);
            }
        }
        return out;
    } catch (const rtl::Exception& e) {
        throw rtl::Exception(QStringLiteral("Error en \"%1\": %2").arg(owner.Name, e.Message()));
    }
}

QString Preparer::formatValue(const rtl::Variant& value, const QString& format) const {
    // Null is caught before the format is applied, so a missing amount prints as blank rather than
    // as zero.
    if (value.isEmptyOrNull()) {
        return QString();
    }
    if (format.isEmpty()) {
        return rtl::VarToStr(value);
    }
    // The first character chooses the kind of format: a percent sign means a number format, and
    // anything else is taken as a date and time pattern.
    if (format.startsWith(QLatin1Char('%'))) {
        rtl::Variant number = value;
        if (value.isStr()) {
            long double parsed = 0;
            // Text that holds a number is formatted as one. A page mark does not parse, so it
            // comes through whole and can still be replaced later.
            if (!rtl::TryStrToFloat(value.rawString().trimmed(), parsed)) {
                return value.rawString(); // not a number: printed as it is
            }
            number = rtl::Variant(static_cast<double>(parsed));
        } else if (value.isDate()) {
            number = rtl::Variant(value.toDouble());
        } else if (!value.isNumeric()) {
            return rtl::VarToStr(value);
        }
        return rtl::Format(format, {number});
    }
    rtl::TDateTime moment = 0;
    // A plain number is read as a date and time value, so a numeric field can be printed with a
    // date pattern.
    if (value.isDate() || value.isNumeric()) {
        moment = value.toDateTime();
    } else if (!value.isStr() || !rtl::TryStrToDateTime(value.rawString(), moment, rtl::formatSettings())) {
        return rtl::VarToStr(value);
    }
    return rtl::FormatDateTime(format, moment);
}

rtl::Variant Preparer::variable(const QString& name) {
    const QString key = rtl::UpperCase(name);
    // The order decides who wins: built-in names, then script globals, then declared variables
    // with a value, and the handler last. A global named DATE would never be read here.
    if (key == QLatin1String("PAGE#")) {
        // An expression receives the mark as text and not as a number, so it can be joined to
        // other text but not used in arithmetic.
        return rtl::Variant(kPageMark);
    }
    if (key == QLatin1String("TOTALPAGES#")) {
        return rtl::Variant(kTotalMark);
    }
    if (key == QLatin1String("LINE") || key == QLatin1String("LINE#")) {
        // Refers to the innermost data band in progress, and is 0 where none is, as in a page
        // header on the first sheet.
        return rtl::Variant(lines_.empty() ? 0 : lines_.back());
    }
    if (key == QLatin1String("DATE")) {
        return rtl::Variant::fromDate(date_);
    }
    if (key == QLatin1String("TIME")) {
        return rtl::Variant(time_);
    }
    // Globals come before declared variables, so a script can override a declared value while the
    // report prints.
    if (report_.HasGlobal(name)) {
        return report_.Global(name);
    }
    const ReportVariable* declared = report_.FindVariable(name);
    if (declared && !declared->value.isEmpty()) {
        return declared->value;
    }
    rtl::Variant value;
    if (report_.OnGetValue) {
        report_.OnGetValue(name, value);
    }
    // A declared variable may stay empty and prints as nothing. An undeclared name that the
    // handler leaves empty is an error, which brings out misspelt names.
    if (!declared && value.isEmpty()) {
        throw rtl::EConvertError(QStringLiteral("Variable desconocida: %1.").arg(name));
    }
    return value;
}

rtl::Variant Preparer::field(const QString& dataSet, const QString& fieldName) {
    const ReportDataSet* rds = report_.FindDataSet(dataSet);
    if (!rds || !rds->dataSet) {
        throw rtl::EConvertError(QStringLiteral("Conjunto de datos desconocido: %1.").arg(dataSet));
    }
    // An empty list puts no limit on the fields. Otherwise a field outside it is refused even if
    // the dataset has it.
    if (!rds->fields.isEmpty() && !rds->fields.contains(fieldName, Qt::CaseInsensitive)) {
        throw rtl::EConvertError(
            QStringLiteral("El campo %1.\"%2\" no está disponible en el reporte.").arg(dataSet, fieldName));
    }
    data::TField* f = rds->dataSet->FindField(fieldName);
    if (!f) {
        throw rtl::EConvertError(QStringLiteral("Campo desconocido: %1.\"%2\".").arg(dataSet, fieldName));
    }
    rtl::Variant value = f->Value();
    // The replacement follows the field's type, so that sums and conditions get a number or a
    // Boolean they can work with. Types not named below become the empty text.
    if (value.isNull() && report_.ConvertNulls) {
        const data::TFieldType type = f->DataType();
        if (data::IsIntegerType(type) || data::IsFloatType(type)) {
            return rtl::Variant(0);
        }
        if (type == data::ftBoolean) {
            return rtl::Variant(false);
        }
        return rtl::Variant(QString());
    }
    return value;
}

bool NeedsTotalPages(const PreparedPage& page) {
    for (const PageItem& item : page.items()) {
        if (const auto* text = std::get_if<TextItem>(&item); text && text->text.contains(kTotalMark)) {
            return true;
        }
    }
    return false;
}

std::shared_ptr<const PreparedPage> ResolveTotalPages(const std::shared_ptr<const PreparedPage>& page,
                                                      int totalPages) {
    // A null page is returned as it came, before NeedsTotalPages would dereference it.
    if (!page || !NeedsTotalPages(*page)) {
        return page;
    }
    // The page is const and may be shared, so the count goes into a copy. Whoever holds the old
    // pointer keeps seeing the mark and has to take the returned page instead.
    std::vector<PageItem> items = page->items();
    replaceMarks(items, 0, kTotalMark, totalPages < 0 ? QString(kEllipsis) : QString::number(totalPages));
    PageSetup setup;
    setup.width = page->width();
    setup.height = page->height();
    setup.margins = page->margins();
    setup.background = page->background();
    return std::make_shared<const PreparedPage>(std::move(setup), std::move(items));
}

int Report::PrepareReport(PageSink& sink) {
    // Emptied before the walk, so no earlier pages remain even when the sink stops the preparation
    // with an exception.
    prepared_ = PreparedReport();
    Preparer preparer(*this);
    return preparer.run(sink);
}

PreparedReport Report::PrepareReport(bool clearLastReport) {
    Preparer preparer(*this);
    // prepared_ is replaced only after the run has succeeded. If it throws, the pages prepared
    // before are still there.
    prepared_ = preparer.run(clearLastReport, prepared_);
    return prepared_;
}

} // namespace rpt
