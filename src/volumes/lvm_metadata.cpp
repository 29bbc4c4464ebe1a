/*
 * Parses LVM2 volume-group metadata text into a VolumeGroup. A recursive-descent Parser turns the
 * text into a tree of Sections holding named Values (numbers, quoted text or flat lists), skipping
 * whitespace and '#' comments. parseVolumeGroup then finds the group section and reads its extent
 * size, physical volumes and logical volumes, decoding each segment with decodeSegment. A syntax
 * error, too deep nesting, too long a list or a malformed segment rejects the whole text. Missing
 * optional fields default to 0 or empty.
 */
#include "volumes/lvm_metadata.h"

#include <cctype>
#include <charconv>

namespace vdrec::volumes {

namespace {

// Volume-group text nests four deep (group, logical_volumes, volume, segment); anything much
// deeper is not such text.
constexpr int kMaxDepth = 8;
// Bounds the items of one list, so damaged text cannot grow a value without end.
constexpr size_t kMaxListItems = 1024;

// kind says which member holds the value; the others keep their defaults.
struct Value {
    enum class Kind { Number, Text, List } kind = Kind::Number;
    int64_t number = 0;
    std::string text;
    std::vector<Value> list;
};

struct Section {
    std::string name;
    std::vector<std::pair<std::string, Value>> values;
    std::vector<Section> sections;

    // Lookups return the first match, so when a key appears twice its first value wins; section
    // lookups behave the same way.
    const Value* value(std::string_view key) const {
        for (const auto& [name, value] : values)
            if (name == key) return &value;
        return nullptr;
    }
    const Section* section(std::string_view key) const {
        for (const Section& child : sections)
            if (child.name == key) return &child;
        return nullptr;
    }
    // A negative number, a non-number or an absent key all give nullopt, so callers can fall back
    // with value_or(0).
    std::optional<uint64_t> unsignedNumber(std::string_view key) const {
        const Value* found = value(key);
        if (!found || found->kind != Value::Kind::Number || found->number < 0) return std::nullopt;
        return static_cast<uint64_t>(found->number);
    }
    // A non-text value gives the same empty string as an absent key.
    std::string text(std::string_view key) const {
        const Value* found = value(key);
        return found && found->kind == Value::Kind::Text ? found->text : std::string();
    }
    bool listHas(std::string_view key, std::string_view item) const {
        const Value* found = value(key);
        if (!found || found->kind != Value::Kind::List) return false;
        for (const Value& entry : found->list)
            if (entry.kind == Value::Kind::Text && entry.text == item) return true;
        return false;
    }
};

// Keeps only a view and a position, so the text must outlive the parser; each call advances at_
// past what it consumed.
class Parser {
public:
    explicit Parser(std::string_view text) : text_(text) {}

    // The top level: a body without braces, up to the end of the text.
    std::optional<Section> document() {
        Section top;
        // body also stops at '}', so a stray closing brace at the top level is left unread and
        // fails atEnd.
        if (!body(top, 0) || !atEnd()) return std::nullopt;
        return top;
    }

private:
    bool atEnd() {
        skipSpace();
        return at_ >= text_.size();
    }

    void skipSpace() {
        while (at_ < text_.size()) {
            const char c = text_[at_];
            // A comment runs to the end of its line; the newline is then skipped as space.
            if (c == '#') {
                while (at_ < text_.size() && text_[at_] != '\n') ++at_;
            } else if (std::isspace(static_cast<unsigned char>(c))) {
                ++at_;
            } else {
                return;
            }
        }
    }

    bool peek(char wanted) {
        skipSpace();
        return at_ < text_.size() && text_[at_] == wanted;
    }

    static bool isNameChar(char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.' || c == '+' || c == '-';
    }

    std::string name() {
        skipSpace();
        const size_t first = at_;
        while (at_ < text_.size() && isNameChar(text_[at_])) ++at_;
        // Returns an empty string when no name character is at the position; body treats that as
        // an error.
        return std::string(text_.substr(first, at_ - first));
    }

    // Items up to a closing brace (not consumed) or the end of the text.
    bool body(Section& section, int depth) {
        // Each item is either name { ... } or name = value; "seqno = 3" adds a value, and
        // "physical_volumes {" opens a child section.
        while (!atEnd() && !peek('}')) {
            std::string key = name();
            if (key.empty()) return false;
            if (peek('{')) {
                // The top level is depth 0, so sections may nest kMaxDepth deep before the text is
                // rejected.
                if (depth + 1 > kMaxDepth) return false;
                ++at_;
                Section child;
                child.name = std::move(key);
                // A child body must end at its own '}', not at the end of the text.
                if (!body(child, depth + 1) || !peek('}')) return false;
                ++at_;
                section.sections.push_back(std::move(child));
            } else if (peek('=')) {
                ++at_;
                auto parsed = value(0);
                if (!parsed) return false;
                section.values.emplace_back(std::move(key), std::move(*parsed));
            } else {
                return false;
            }
        }
        return true;
    }

    std::optional<Value> value(int depth) {
        skipSpace();
        if (at_ >= text_.size()) return std::nullopt;
        Value out;
        // A backslash makes the next character literal, so "a\"b" yields a"b. A missing closing
        // quote gives nullopt.
        if (text_[at_] == '"') {
            out.kind = Value::Kind::Text;
            for (++at_; at_ < text_.size() && text_[at_] != '"'; ++at_) {
                if (text_[at_] == '\\' && at_ + 1 < text_.size()) ++at_;
                out.text.push_back(text_[at_]);
            }
            if (at_ >= text_.size()) return std::nullopt;
            ++at_;
            return out;
        }
        if (text_[at_] == '[') {
            // Items are read at depth 1, so a '[' inside a list is refused and lists cannot nest.
            if (depth > 0) return std::nullopt;  // lists hold plain values only
            out.kind = Value::Kind::List;
            ++at_;
            // An empty list and a trailing comma before ']' are both accepted. An unclosed list
            // fails when value reaches the end of the text.
            while (!peek(']')) {
                if (out.list.size() >= kMaxListItems) return std::nullopt;
                auto item = value(depth + 1);
                if (!item) return std::nullopt;
                out.list.push_back(std::move(*item));
                if (peek(',')) ++at_;
                else if (!peek(']')) return std::nullopt;
            }
            ++at_;
            return out;
        }
        const char* first = text_.data() + at_;
        // from_chars takes an optional '-' but not '+'; a number out of int64 range gives an error
        // and so nullopt.
        const auto [end, error] = std::from_chars(first, text_.data() + text_.size(), out.number);
        if (error != std::errc() || end == first) return std::nullopt;
        at_ += static_cast<size_t>(end - first);
        // A fraction ("1.5") is taken as its whole part: no field this reader uses has one.
        while (at_ < text_.size() && (std::isdigit(static_cast<unsigned char>(text_[at_])) || text_[at_] == '.')) ++at_;
        return out;
    }

    std::string_view text_;
    size_t at_ = 0;
};

// Removing the dashes turns the metadata's UUID into the 32-character form the label gives.
std::string withoutDashes(std::string_view id) {
    std::string out;
    for (char c : id)
        if (c != '-') out.push_back(c);
    return out;
}

std::optional<LvmSegment> decodeSegment(const Section& section) {
    LvmSegment segment;
    const auto start = section.unsignedNumber("start_extent");
    const auto count = section.unsignedNumber("extent_count");
    // A segment with no start_extent, or with zero extents, rejects the whole group.
    if (!start || !count || *count == 0) return std::nullopt;
    segment.startExtent = *start;
    segment.extentCount = *count;
    segment.type = section.text("type");
    segment.cowStore = section.text("cow_store");
    // An absent stripe_size becomes 0, which buildLogicalVolume then refuses for a multi-stripe
    // segment.
    segment.stripeSectors = section.unsignedNumber("stripe_size").value_or(0);
    if (const Value* stripes = section.value("stripes"); stripes && stripes->kind == Value::Kind::List) {
        // Pairs of a physical volume's name and the extent the stripe starts at.
        const auto& items = stripes->list;
        // Names and starting extents come in pairs, so an odd count cannot be split.
        if (items.size() % 2 != 0) return std::nullopt;
        for (size_t k = 0; k < items.size(); k += 2) {
            if (items[k].kind != Value::Kind::Text || items[k + 1].kind != Value::Kind::Number || items[k + 1].number < 0)
                return std::nullopt;
            segment.stripes.push_back({items[k].text, static_cast<uint64_t>(items[k + 1].number)});
        }
    }
    return segment;
}

}  // namespace

const LvmPhysicalVolume* VolumeGroup::physicalVolume(std::string_view name) const {
    for (const LvmPhysicalVolume& volume : physicalVolumes)
        if (volume.name == name) return &volume;
    return nullptr;
}

std::optional<VolumeGroup> parseVolumeGroup(std::string_view text) {
    auto top = Parser(text).document();
    if (!top) return std::nullopt;
    // The group is the one section of the top level; the rest are comments and plain values.
    const Section* groupSection = nullptr;
    // If several top-level sections have a physical_volumes child, the last one is taken.
    for (const Section& section : top->sections)
        if (section.section("physical_volumes")) groupSection = &section;
    if (!groupSection) return std::nullopt;
    VolumeGroup group;
    group.name = groupSection->name;
    group.id = groupSection->text("id");
    group.seqno = groupSection->unsignedNumber("seqno").value_or(0);
    group.extentSectors = groupSection->unsignedNumber("extent_size").value_or(0);
    // The extent size is required, since every segment's byte size is derived from it.
    if (group.extentSectors == 0) return std::nullopt;
    for (const Section& pv : groupSection->section("physical_volumes")->sections) {
        LvmPhysicalVolume volume;
        volume.name = pv.name;
        volume.uuid = withoutDashes(pv.text("id"));
        volume.peStartSectors = pv.unsignedNumber("pe_start").value_or(0);
        volume.peCount = pv.unsignedNumber("pe_count").value_or(0);
        group.physicalVolumes.push_back(std::move(volume));
    }
    if (const Section* lvs = groupSection->section("logical_volumes")) {
        for (const Section& lv : lvs->sections) {
            LvmLogicalVolume volume;
            volume.name = lv.name;
            // A volume counts as visible only when its status list holds the text "VISIBLE".
            volume.visible = lv.listHas("status", "VISIBLE");
            for (const Section& child : lv.sections) {
                // rfind with position 0 is a prefix test, so only children named like "segment1"
                // are read as segments.
                if (child.name.rfind("segment", 0) != 0) continue;
                auto segment = decodeSegment(child);
                if (!segment) return std::nullopt;
                volume.segments.push_back(std::move(*segment));
            }
            group.logicalVolumes.push_back(std::move(volume));
        }
    }
    return group;
}

}  // namespace vdrec::volumes
